// SPDX-License-Identifier: MIT
// A free TCP port on the loopback address, for a broker the tests or the benchmark start.
#pragma once

// A port on 127.0.0.1 that no socket holds now (the kernel's choice), or 0 when none was had.
int freeLoopbackPort();
