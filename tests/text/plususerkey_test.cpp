/*
 * Pins the key as the SHA-256 of the text's UTF-8 bytes in lower-case hex, 64 digits even for
 * empty text.
 */
#include "text/plususerkey.h"

#include <gtest/gtest.h>

TEST(PlusUserKey, LowerHexSha256OfUtf8) {
    EXPECT_EQ(pellix::text::plusUserKey("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(pellix::text::plusUserKey(QString::fromUtf8("é")), "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
    EXPECT_EQ(pellix::text::plusUserKey({}).size(), 64);
}
