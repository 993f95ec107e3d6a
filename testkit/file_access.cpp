/*
 * Changes two capabilities in the calling thread's effective set and leaves its permitted set as
 * it was, which is what lets a later call raise them again.
 */
#include "file_access.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>


bool
setFileAccessOverride(bool enabled)
{
	__user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
	if (syscall(SYS_capget, &header, data) != 0)
		return false;
	for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
		const unsigned bit = 1u << (capability % 32);
		if (enabled)
			data[capability / 32].effective |= bit;
		else
			data[capability / 32].effective &= ~bit;
	}
	return syscall(SYS_capset, &header, data) == 0;
}
