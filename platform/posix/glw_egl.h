// The native host's GL window: a surfaceless EGL pbuffer on Mesa, and a stand-in
// gamma device that tests can load and read back.
#pragma once

#include <stdint.h>

// With a start ramp the device supports gamma (the ramp is what GLW_InitGamma
// reads); null turns it off (the default). Refusing makes every set fail.
void GLW_SetFakeGammaDevice(const uint16_t (*startRamp)[256], int refuseSets);
// The ramp last set on the device, and how many sets succeeded.
int  GLW_FakeGammaRamp(uint16_t ramp[3][256]);
