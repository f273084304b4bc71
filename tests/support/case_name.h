// What every case of a table-driven test carries: a name, after which its test is named and which
// a failure prints in place of the case's bytes.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

struct NamedCase {
    const char *name = "";
};

inline std::ostream &operator<<(std::ostream &out, const NamedCase &tested) {
    return out << tested.name;
}

struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &tested) const {
        return tested.param.name;
    }
};
