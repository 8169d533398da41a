// Mail address syntax: the bare address forms that pass and the near misses that must not.
#include "platform/backend/mail_address.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MailAddressTest, AddressTable) {
    struct Case {
        const char* address;
        bool valid;
    };
    const Case cases[] = {
        {"a@b.c", true},
        {"a.b@c.d", true},
        {"\"a b\"@c.d", true},
        {"a@[1.2.3.4]", true},
        {"first.last+tag@example.co.uk", true},
        {"!#$%&'*+-/=?^_`{|}~@x.y", true},
        {"\"a\\\"b\"@c.d", true},  // an escaped quote inside the quoted local part
        {"a@localhost", true},
        {".a@b.c", false},
        {"a.@b.c", false},
        {"a..b@c.d", false},
        {"a@b@c.d", false},
        {"a b@c.d", false},
        {"Bob <b@c.d>", false},
        {"<b@c.d>", false},
        {"a@", false},
        {"@b.c", false},
        {"a", false},
        {"", false},
        {"a@b..c", false},
        {"a@.b", false},
        {"a@b.", false},
        {"\"a@b.c", false},       // unclosed quote
        {"\"a\"b@c.d", false},     // text after the quoted local part
        {"a@[1.2[3]", false},
        {"a(comment)@b.c", false},
        {" a@b.c", false},
        {"a@b.c ", false},
        {"j\xc3\xb6rg@b.c", false},  // not ASCII
        {"a@b\xc3\xa9.c", false},
    };
    for (const Case& c : cases) EXPECT_EQ(backend::IsValidMailAddress(c.address), c.valid) << c.address;
}

}  // namespace
