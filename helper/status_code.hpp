// status_code.hpp: the C entries' status code for each outcome of the C++ sampling, one mapping
// for every entry of the helper (zelv_wide.h, zelv_wide_refresher.h).
#ifndef ZELV_WIDE_STATUS_CODE_HPP
#define ZELV_WIDE_STATUS_CODE_HPP

#include "zelv_wide.h"
#include "zelv_wide.hpp"

namespace zelv::wide::detail {

inline int status_code(Status status) noexcept {
  switch (status) {
  case Status::ok:
    return ZELV_WIDE_OK;
  case Status::no_series:
    return ZELV_WIDE_NO_SERIES;
  case Status::empty_series:
    return ZELV_WIDE_EMPTY_SERIES;
  case Status::too_long:
    return ZELV_WIDE_TOO_LONG;
  case Status::not_ascending:
    return ZELV_WIDE_NOT_ASCENDING;
  case Status::not_a_number:
    return ZELV_WIDE_NOT_A_NUMBER;
  }
  return ZELV_WIDE_BAD_ARGUMENT;
}

} // namespace zelv::wide::detail

#endif // ZELV_WIDE_STATUS_CODE_HPP
