// Names each row of a table of cases after its name member, so that a failure names its case.
#pragma once

#include <string>

#include <gtest/gtest.h>

struct CaseName {
    template <typename Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};
