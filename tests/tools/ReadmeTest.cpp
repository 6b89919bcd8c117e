// The README shows the quick-start program as it is built and run by the
// tests, so the example a newcomer copies is known to compile and work.
#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

TEST(Readme, CppExampleIsTheQuickStartProgram) {
    const std::string readme = testsupport::ReadFile(std::string(TESK_GPS_SOURCE_DIR) + "/README.md");
    const std::string program =
        testsupport::ReadFile(std::string(TESK_GPS_SOURCE_DIR) + "/examples/quickstart.cpp");
    ASSERT_FALSE(program.empty());
    const std::size_t start = readme.find("```cpp\n");
    ASSERT_NE(start, std::string::npos);
    const std::size_t body = start + 7;
    const std::size_t end = readme.find("```\n", body);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(readme.substr(body, end - body), program)
        << "the README's C++ example differs from examples/quickstart.cpp";
}
