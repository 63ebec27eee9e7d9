// status_code.hpp: the C entries' status code for each outcome of the C++ sampling, one mapping
// for every entry of the engine (zelv_engine.h, zelv_engine_refresher.h).
#ifndef ZELV_ENGINE_STATUS_CODE_HPP
#define ZELV_ENGINE_STATUS_CODE_HPP

#include "zelv_engine.h"
#include "zelv_wide.hpp"

namespace zelv::wide::detail {

inline int status_code(Status status) noexcept {
  switch (status) {
  case Status::ok:
    return ZELV_ENGINE_OK;
  case Status::no_series:
    return ZELV_ENGINE_NO_SERIES;
  case Status::empty_series:
    return ZELV_ENGINE_EMPTY_SERIES;
  case Status::too_long:
    return ZELV_ENGINE_TOO_LONG;
  case Status::not_ascending:
    return ZELV_ENGINE_NOT_ASCENDING;
  case Status::not_a_number:
    return ZELV_ENGINE_NOT_A_NUMBER;
  }
  return ZELV_ENGINE_BAD_ARGUMENT;
}

} // namespace zelv::wide::detail

#endif // ZELV_ENGINE_STATUS_CODE_HPP
