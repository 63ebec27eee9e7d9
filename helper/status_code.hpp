// status_code.hpp: the C entries' status code for each outcome of the C++ sampling, one mapping
// for every entry of the helper (zelv_helper.h, zelv_helper_refresher.h).
#ifndef ZELV_HELPER_STATUS_CODE_HPP
#define ZELV_HELPER_STATUS_CODE_HPP

#include "zelv_helper.h"
#include "zelv_wide.hpp"

namespace zelv::wide::detail {

inline int status_code(Status status) noexcept {
  switch (status) {
  case Status::ok:
    return ZELV_HELPER_OK;
  case Status::no_series:
    return ZELV_HELPER_NO_SERIES;
  case Status::empty_series:
    return ZELV_HELPER_EMPTY_SERIES;
  case Status::too_long:
    return ZELV_HELPER_TOO_LONG;
  case Status::not_ascending:
    return ZELV_HELPER_NOT_ASCENDING;
  case Status::not_a_number:
    return ZELV_HELPER_NOT_A_NUMBER;
  }
  return ZELV_HELPER_BAD_ARGUMENT;
}

} // namespace zelv::wide::detail

#endif // ZELV_HELPER_STATUS_CODE_HPP
