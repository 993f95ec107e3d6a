// What the emulation needs from the process's environment.
#ifndef VESK_TESTS_EMULATION_ENVIRONMENT_H
#define VESK_TESTS_EMULATION_ENVIRONMENT_H

namespace emulation::detail {

// Whether LD_PRELOAD holds umockdev's preload library.
bool runsUnderPreload();

}  // namespace emulation::detail

#endif
