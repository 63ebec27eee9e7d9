// Every member of each state, for the pair, a series alone and any number of series, compiled
// here with the tests' warnings and checked by clang-tidy (a header's templates are only checked
// where they are instantiated).
#include "zelv/estimators.hpp"

#include <span>

template class zelv::groups::KernelCovariance<1>;
template class zelv::groups::KernelCovariance<2>;
template class zelv::groups::KernelCovariance<std::dynamic_extent>;
template class zelv::groups::PreaveragedCovariance<1>;
template class zelv::groups::PreaveragedCovariance<2>;
template class zelv::groups::PreaveragedCovariance<std::dynamic_extent>;
