// The pause of the run driver: the calling thread waits `milliseconds`.
#ifndef QUENDA_PLATFORM_SLEEP_H_
#define QUENDA_PLATFORM_SLEEP_H_

#include "platform/types.h"

namespace quenda::platform {

void Sleep(DWORD milliseconds);

}  // namespace quenda::platform

#endif  // QUENDA_PLATFORM_SLEEP_H_
