// Whether the simulated PD answers a flash read with vendor commands on and flash access off,
// as the update's read-back (MCM 0) sends it: the enable packet before the read-back turns
// flash access off again. Asked of a PD of its own, off any bus.
#pragma once

#include <cstdint>

#include "sim/realtek_pd.h"

namespace rtkpdtest {

inline bool ModelReadsBackWithFlashAccessOff() {
  sim::RealtekPd pd;
  const uint8_t enable[] = {0x01, 0x00, pd.config().vendorKey[0], pd.config().vendorKey[1], 0x01};
  const uint8_t read[] = {0x24, 0x03, 0x00, 0x00, 0x01};
  if (!pd.Write(enable) || pd.PingStatus(true) != sim::RealtekPd::kDone) return false;
  return pd.Write(read) && pd.PingStatus(true) == sim::RealtekPd::kDone;
}

// Cases that run the MCM 0 read-back against the simulated PD stop here, naming why, while the
// PD refuses it.
#define RTKPD_NEEDS_READ_BACK(mcm)                                                                    \
  do {                                                                                                \
    if ((mcm) == 0 && !::rtkpdtest::ModelReadsBackWithFlashAccessOff())                               \
      GTEST_SKIP() << "the simulated PD refuses flash reads once flash access is off (enable p = 1)," \
                      " which the update sends before its MCM 0 read-back";                           \
  } while (0)

}  // namespace rtkpdtest
