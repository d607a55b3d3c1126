#include "rendering_choice.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

TEST(RenderingChoice, DriverNamesSortIntoSoftwareAndHardware) {
    struct Case {
        const char* driver;
        GlRenderer expected;
    };
    const Case cases[] = {
        {"swrast", GlRenderer::software},   {"kms_swrast", GlRenderer::software},
        {"llvmpipe", GlRenderer::software}, {"softpipe", GlRenderer::software},
        {"swr", GlRenderer::software},      {"iris", GlRenderer::hardware},
        {"radeonsi", GlRenderer::hardware}, {"virtio_gpu", GlRenderer::hardware},
        {"swrast2", GlRenderer::hardware},  {"", GlRenderer::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        EXPECT_EQ(renderer_of_driver(c.driver), c.expected);
    }
}

TEST(RenderingChoice, AccelerationIsSwitchedOffOnlyForSoftwareWithoutWebKitsOwnWord) {
    struct Case {
        GlRenderer renderer;
        bool webkit_variable_set;
        Acceleration expected;
    };
    const Case cases[] = {
        {GlRenderer::software, false, Acceleration::off},
        {GlRenderer::software, true, Acceleration::webkit_default},
        {GlRenderer::hardware, false, Acceleration::webkit_default},
        {GlRenderer::hardware, true, Acceleration::webkit_default},
        {GlRenderer::unknown, false, Acceleration::webkit_default},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.renderer) * 10 + (c.webkit_variable_set ? 1 : 0));
        EXPECT_EQ(choose_acceleration(c.renderer, c.webkit_variable_set), c.expected);
    }
}

}  // namespace
}  // namespace tessarine
