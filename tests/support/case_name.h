// Names the tests of a table after their cases, for INSTANTIATE_TEST_SUITE_P: the case's
// `name`, the names of a combination joined by '_'.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace zemtest {

// What a case names its test with. A table named by something else (an enum, another
// field) declares a CaseText overload beside its cases; CaseName finds it by their type.
template <typename Case> std::string CaseText(const Case &c) {
    return std::string(c.name);
}

struct CaseName {
    template <typename T> std::string operator()(const ::testing::TestParamInfo<T> &info) const {
        return CaseText(info.param);
    }
    template <typename... T>
    std::string operator()(const ::testing::TestParamInfo<std::tuple<T...>> &info) const {
        std::string name;
        bool first = true;
        std::apply(
            [&](const T &...c) {
                ((name += first ? "" : "_", name += CaseText(c), first = false), ...);
            },
            info.param);
        return name;
    }
};

// A flag combined with a table: `whenSet` or `whenClear`, '_' and the case's text.
// (Built with parentheses: a brace's comma would split the macro's arguments.)
struct FlagCaseName {
    FlagCaseName(const char *set, const char *clear) : whenSet(set), whenClear(clear) {}
    const char *whenSet;
    const char *whenClear;
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<std::tuple<bool, Case>> &info) const {
        return std::string(std::get<0>(info.param) ? whenSet : whenClear) + "_" +
               CaseText(std::get<1>(info.param));
    }
};

} // namespace zemtest
