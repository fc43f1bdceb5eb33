// A parameterised test that runs with the field's choice of code its
// parameter names: skipped where this CPU cannot run that code, and the
// machine's own choice put back afterwards, so later tests see the default.
#pragma once

#include <gtest/gtest.h>

#include "vynculib3.hpp"
#include "vyncufracls_fieldisa.hpp"

namespace vyntest {

inline vyncuda::fractallevelset::field_isa isa_of(vyncuda::fractallevelset::field_isa isa) { return isa; }
template <class Param>
vyncuda::fractallevelset::field_isa isa_of(const Param& p) {
  return p.isa;
}

template <class Param>
class FieldIsaTest : public ::testing::TestWithParam<Param> {
 protected:
  vyncuda::fractallevelset::field_isa isa() const { return isa_of(this->GetParam()); }
  void SetUp() override {
    using namespace vyncuda::fractallevelset;
    saved_ = get_field_isa();
    if (!field_isa_available(isa())) GTEST_SKIP() << "this machine cannot run the " << field_isa_name(isa()) << " field";
    ASSERT_EQ(set_field_isa(isa()), vyncuda::vyncu_success);
  }
  void TearDown() override { vyncuda::fractallevelset::set_field_isa(saved_); }

 private:
  vyncuda::fractallevelset::field_isa saved_ = vyncuda::fractallevelset::field_isa_scalar;
};

}  // namespace vyntest
