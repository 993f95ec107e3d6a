// `vesk get`: one buffer read from the recorder, a test of the link.
#ifndef VESK_GET_H
#define VESK_GET_H

#include "invocation.h"

int getBuffer(Invocation& invocation);

#endif
