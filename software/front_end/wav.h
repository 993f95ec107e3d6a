// `vesk wav FILE OUT`: the sound of a tape image written as a WAV file.
#ifndef VESK_WAV_H
#define VESK_WAV_H

#include "invocation.h"

int writeWav(Invocation& invocation);

#endif
