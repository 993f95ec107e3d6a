// `vesk check FILE...`: whether each image is a regular tape of its machine.
#ifndef VESK_CHECK_H
#define VESK_CHECK_H

#include "invocation.h"

int checkImages(Invocation& invocation);

#endif
