// Tests only: a shared-memory unit whose segment is removed when the test
// starts and when it ends. Each test takes a unit no other test uses, so
// that tests run in parallel (ctest -j) never remove each other's segment.
#pragma once

#include "timekeeping/shm_export.h"

namespace horalux::test {

class CScopedShmUnit {
  public:
    explicit CScopedShmUnit(int unit) : unit_(unit) { CNtpShmSegment::Remove(unit_); }
    ~CScopedShmUnit() { CNtpShmSegment::Remove(unit_); }
    CScopedShmUnit(const CScopedShmUnit&) = delete;
    CScopedShmUnit& operator=(const CScopedShmUnit&) = delete;

  private:
    int unit_;
};

}  // namespace horalux::test
