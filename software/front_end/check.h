// `vesk check FILE...`: whether each image is a regular MO5 tape.
#ifndef VESK_CHECK_H
#define VESK_CHECK_H

#include "invocation.h"

int checkImages(Invocation& invocation);

#endif
