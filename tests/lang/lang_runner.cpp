#include <gtest/gtest.h>
TEST(LangRunner, Placeholder) { SUCCEED(); }
