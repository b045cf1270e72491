// The console's pictures: every one is embedded the same way (one table, by
// file name) and decodes at its size, and the list icons of the Subjects and
// Targets pages are their pixel drawings, pixel for pixel, in the order the
// pages index them.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/image.h>

#include "harness.h"
#include "kvPictures.h"
#include "kvPicturesData.h"
#include "kvSubjectIcons.h"

namespace {

// The list icons in the order of kvSubjectIcons' enum.
const char *const kListIcons[kvSubjectIcons::count] = {"os-win", "os-osx",   "os-sun",           "os-aix",
                                                       "os-lin", "os-other", "target-connected", "target-disconnected"};

bool embedded(const char *name)
{
    for (size_t i = 0; i < kvPictureCount; ++i)
        if (std::strcmp(kvPictureTable[i].name, name) == 0)
            return true;
    return false;
}

bool clear(const wxImage &image, int x, int y)
{
    if (image.HasAlpha())
        return image.GetAlpha(x, y) == 0;
    return image.HasMask() && image.GetRed(x, y) == image.GetMaskRed() &&
           image.GetGreen(x, y) == image.GetMaskGreen() && image.GetBlue(x, y) == image.GetMaskBlue();
}

// "" when the two show the same pixels (clear, or opaque with one colour),
// else the first pixel that differs.
std::string difference(const wxImage &shown, const wxImage &drawn)
{
    if (shown.GetSize() != drawn.GetSize())
        return "sizes differ";
    for (int y = 0; y < drawn.GetHeight(); ++y)
        for (int x = 0; x < drawn.GetWidth(); ++x) {
            const bool a = clear(shown, x, y), b = clear(drawn, x, y);
            const bool same = a == b && (a || (shown.GetRed(x, y) == drawn.GetRed(x, y) &&
                                               shown.GetGreen(x, y) == drawn.GetGreen(x, y) &&
                                               shown.GetBlue(x, y) == drawn.GetBlue(x, y)));
            if (!same)
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
        }
    return "";
}

}  // namespace

TEST(pictures, EveryPictureIsEmbeddedOnceByNameAndDecodesAtItsSize)
{
    struct {
        const char *name;
        int width, height;
    } cases[] = {
        {"frame", 128, 128},    {"about", 554, 267},          {"deploy", 16, 16},
        {"subjects", 16, 16},   {"targets", 16, 16},          {"tacticals", 16, 16},
        {"images", 16, 16},     {"output", 16, 16},           {"queue", 16, 16},
        {"os-win", 16, 16},     {"os-osx", 16, 16},           {"os-sun", 16, 16},
        {"os-aix", 16, 16},     {"os-lin", 16, 16},           {"os-other", 16, 16},
        {"target-connected", 16, 16}, {"target-disconnected", 16, 16},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(embedded(c.name));
        const wxBitmap picture = kvPictures::icon(c.name);
        ASSERT_TRUE(picture.IsOk());
        EXPECT_EQ(picture.GetWidth(), c.width);
        EXPECT_EQ(picture.GetHeight(), c.height);
    }
    // each name once in the table, and nothing in it that the console does not show
    EXPECT_EQ(kvPictureCount, sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < kvPictureCount; ++i)
        for (size_t j = i + 1; j < kvPictureCount; ++j)
            EXPECT_STRNE(kvPictureTable[i].name, kvPictureTable[j].name);
    EXPECT_EQ(difference(kvPictures::frameIcon().ConvertToImage(), kvPictures::icon("frame").ConvertToImage()), "");
    EXPECT_EQ(kvPictures::aboutImage().GetWidth(), 554);
    EXPECT_FALSE(kvPictures::icon("no-such-picture").IsOk());
    EXPECT_FALSE(kvPictures::icon("os-win.png").IsOk());
}

TEST(pictures, ListIconsAreTheirDrawingsInTheOrderThePagesIndexThem)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_XPM))
        wxImage::AddHandler(new wxXPMHandler);
    const std::vector<wxBitmapBundle> &icons = kvSubjectIcons::all();
    ASSERT_EQ(icons.size(), size_t(kvSubjectIcons::count));
    for (int i = 0; i < kvSubjectIcons::count; ++i) {
        SCOPED_TRACE(kListIcons[i]);
        const std::string path = std::string(KV_PICTURE_DRAWINGS) + "/" + kListIcons[i] + ".xpm";
        wxImage drawn;
        ASSERT_TRUE(drawn.LoadFile(path, wxBITMAP_TYPE_XPM)) << path;
        ASSERT_TRUE(icons[i].IsOk());
        const wxImage shown = icons[i].GetBitmap(wxSize(16, 16)).ConvertToImage();
        EXPECT_EQ(difference(shown, drawn), "");
        // the embedded picture is what the page shows
        EXPECT_EQ(difference(kvPictures::icon(kListIcons[i]).ConvertToImage(), drawn), "");
    }
    // the drawings differ from each other, so a swapped order shows above
    for (int i = 0; i < kvSubjectIcons::count; ++i)
        for (int j = i + 1; j < kvSubjectIcons::count; ++j)
            EXPECT_NE(difference(kvPictures::icon(kListIcons[i]).ConvertToImage(),
                                 kvPictures::icon(kListIcons[j]).ConvertToImage()),
                      "")
                << kListIcons[i] << " " << kListIcons[j];
    // the os texts the pages map to them
    EXPECT_EQ(kvSubjectIcons::hostOs("lin"), kvSubjectIcons::lin);
    EXPECT_EQ(kvSubjectIcons::hostOs("Lin"), kvSubjectIcons::other);
}
