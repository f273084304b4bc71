// Names each case of a table-driven test after its own `name`, so a failure says which row failed.
// Each case also prints as its name (a friend operator<< of its own), in place of its bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &tested) const {
        return tested.param.name;
    }
};
