// Names parameterised tests after their case's `name` field.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace sdktest {

struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& param) const
    {
        return param.param.name;
    }
};

}  // namespace sdktest
