#pragma once

#include <gtest/gtest.h>

#include <string>

/// Expects `statement` to throw `exception` with `text` in its message: a test of one failure
/// must not pass for another.
#define EXPECT_THROW_MSG(statement, exception, text)                                                      \
    do {                                                                                                  \
        try {                                                                                             \
            statement;                                                                                    \
            ADD_FAILURE() << "`" #statement "` threw nothing";                                            \
        } catch (const exception& caught) {                                                               \
            EXPECT_NE(std::string(caught.what()).find(text), std::string::npos)                           \
                << "`" #statement "` threw: " << caught.what();                                           \
        } catch (...) {                                                                                   \
            ADD_FAILURE() << "`" #statement "` threw something other than " #exception;                   \
        }                                                                                                 \
    } while (false)
