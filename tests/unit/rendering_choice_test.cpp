#include "rendering_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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

TEST(RenderingChoice, DeviceListsSortIntoSoftwareAndHardware) {
    // Mesa's CPU rasteriser lists EGL_EXT_device_drm_render_node too (with no node behind it).
    constexpr std::string_view kSoftware = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
    constexpr std::string_view kGpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
    struct Case {
        std::vector<std::string_view> devices;
        GlRenderer expected;
    };
    const Case cases[] = {
        {{kSoftware}, GlRenderer::software},
        {{kSoftware, kSoftware}, GlRenderer::software},
        {{kGpu, kSoftware}, GlRenderer::hardware},
        {{kSoftware, kGpu}, GlRenderer::hardware},
        {{""}, GlRenderer::hardware},  // a device that says nothing of itself is not known to be software
        {{"EGL_MESA_device_softwarex"}, GlRenderer::hardware},
        {{}, GlRenderer::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.devices));
        EXPECT_EQ(renderer_of_devices(c.devices), c.expected);
    }
}

TEST(RenderingChoice, ExtensionListsMatchWholeNamesOnly) {
    struct Case {
        std::string_view list;
        std::string_view name;
        bool expected;
    };
    const Case cases[] = {
        {"EGL_A EGL_B", "EGL_B", true},   {"EGL_A EGL_B", "EGL_A", true}, {"EGL_AB", "EGL_A", false},
        {"EGL_A  EGL_B ", "EGL_B", true}, {"", "EGL_A", false},           {"XEGL_A", "EGL_A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + std::string(c.name));
        EXPECT_EQ(lists_extension(c.list, c.name), c.expected);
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
