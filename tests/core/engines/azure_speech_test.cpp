// The Azure Speech address of the user's region.

#include <gtest/gtest.h>

#include <string>

#include "core/engines/azure_speech.hpp"

namespace {

using core::engines::azure_endpoint;

// The region goes into the host name exactly as given. "9" passes too, so a single digit is enough
// and no leading letter is asked for.
TEST(AzureEndpoint, IsTheRegionsTextToSpeechHostOverHttps) {
    EXPECT_EQ(*azure_endpoint("southeastasia"), "https://southeastasia.tts.speech.microsoft.com");
    EXPECT_EQ(*azure_endpoint("westus2"), "https://westus2.tts.speech.microsoft.com");
    EXPECT_EQ(*azure_endpoint("9"), "https://9.tts.speech.microsoft.com");
}

TEST(AzureEndpoint, RefusesAnythingButLowerCaseLettersAndDigitsUntouched) {
    // Each of these would make another host name, or none.
    for (std::string region : {"", "SouthEastAsia", " southeastasia", "southeastasia ", "south-east", "south.east",
                               "evil.com/x", "s\xc3\xa9"}) {
        auto endpoint = azure_endpoint(region);
        ASSERT_FALSE(endpoint) << region;
        // The whole sentence is compared, with the region quoted as it came in: " southeastasia"
        // keeps its space, so trimming or lower-casing before the check would fail here.
        EXPECT_EQ(endpoint.error().message(),
                  "`" + region + "` is not an Azure region id (for example southeastasia). Fix it in Settings.");
    }
}

}  // namespace
