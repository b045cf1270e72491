// The 16x16 icons of the Subjects and Targets pages (host os and target
// state), drawn for this console as XPM pictures and built into the binary.
// Generated from ascii drawings; each cell is one pixel.
#include "kvSubjectIcons.h"

#include <wx/bitmap.h>

namespace {

const char *const xpm_win[] = {
    "16 16 8 1",
    ". c None",
    "k c #1f3550",
    "b c #2d6fb8",
    "w c #ffffff",
    "R c #e2553f",
    "G c #5bb946",
    "B c #3c8ee0",
    "Y c #f2c230",
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kbbbbbbbbbbbbk.",
    ".kbbbbbbbbbwbwk.",
    ".kkkkkkkkkkkkkk.",
    ".kRRRRRRkGGGGGGk",
    ".kRRRRRRkGGGGGGk",
    ".kRRRRRRkGGGGGGk",
    ".kRRRRRRkGGGGGGk",
    ".kkkkkkkkkkkkkkk",
    ".kBBBBBBkYYYYYYk",
    ".kBBBBBBkYYYYYYk",
    ".kBBBBBBkYYYYYYk",
    ".kBBBBBBkYYYYYYk",
    ".kkkkkkkkkkkkkkk",
    "................",
};

const char *const xpm_osx[] = {
    "16 16 5 1",
    ". c None",
    "s c #6d7278",
    "g c #c9ced4",
    "L c #9ed0f5",
    "k c #23303c",
    "................",
    "..ssssssssssss..",
    ".sggggggggggggs.",
    ".sgLLLLLLLLLLgs.",
    ".sgLLLLLLLLLLgs.",
    ".sgLLkLLLLkLLgs.",
    ".sgLLkLLLLkLLgs.",
    ".sgLLLLLLLLLLgs.",
    ".sgLLkLLLLkLLgs.",
    ".sgLLLkkkkLLLgs.",
    ".sgLLLLLLLLLLgs.",
    ".sggggggggggggs.",
    "..ssssssssssss..",
    "......ssss......",
    "....ssssssss....",
    "................",
};

const char *const xpm_sun[] = {
    "16 16 4 1",
    ". c None",
    "o c #e8771c",
    "y c #e9a01b",
    "Y c #ffd23a",
    ".......oo.......",
    ".o.....oo.....o.",
    "..o....oo....o..",
    "...o........o...",
    "......yyyy......",
    ".....yYYYYy.....",
    "....yYYYYYYy....",
    "oo..yYYYYYYy..oo",
    "oo..yYYYYYYy..oo",
    "....yYYYYYYy....",
    ".....yYYYYy.....",
    "......yyyy......",
    "...o........o...",
    "..o....oo....o..",
    ".o.....oo.....o.",
    ".......oo.......",
};

const char *const xpm_aix[] = {
    "16 16 6 1",
    ". c None",
    "k c #14263d",
    "b c #2f5f9e",
    "n c #8fb4e3",
    "G c #4fe06a",
    "A c #f5b629",
    "...kkkkkkkkkk...",
    "...kbbbbbbbbk...",
    "...kbnnnnnnbk...",
    "...kbbbbbbbbk...",
    "...kbnnnnnnbk...",
    "...kbbbbbbbbk...",
    "...kbnnnnnnbk...",
    "...kbbbbbbbbk...",
    "...kbGbbbbbbk...",
    "...kbbbbbbbbk...",
    "...kbAbbnnnbk...",
    "...kbbbbbbbbk...",
    "...kbbbbbbbbk...",
    "...kkkkkkkkkk...",
    "...kk......kk...",
    "................",
};

const char *const xpm_lin[] = {
    "16 16 5 1",
    ". c None",
    "k c #1b1b1f",
    "w c #f4f4f0",
    "o c #f0a21c",
    "K c #c87e10",
    "......kkkk......",
    ".....kkkkkk.....",
    "....kkwkkwkk....",
    "....kkkkkkkk....",
    "....kkkooKkk....",
    "...kkkwwwwkkk...",
    "...kkwwwwwwkk...",
    "..kkwwwwwwwwkk..",
    "..kkwwwwwwwwkk..",
    "..kkwwwwwwwwkk..",
    "..kkwwwwwwwwkk..",
    "...kkwwwwwwkk...",
    "...kkkwwwwkkk...",
    "..oooooooooooo..",
    "..ooooo..ooooo..",
    "................",
};

const char *const xpm_other[] = {
    "16 16 4 1",
    ". c None",
    "k c #4a4f55",
    "g c #8d949b",
    "w c #ffffff",
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kggggggggggggk.",
    ".kgggggwwggggggk",
    ".kggggwggwgggggk",
    ".kgggggggwgggggk",
    ".kggggggwggggggk",
    ".kgggggwgggggggk",
    ".kgggggwgggggggk",
    ".kgggggggggggggk",
    ".kgggggwgggggggk",
    ".kkkkkkkkkkkkkkk",
    "......kkkk......",
    "....kkkkkkkk....",
    "................",
    "................",
};

const char *const xpm_connected[] = {
    "16 16 5 1",
    ". c None",
    "k c #2b3035",
    "s c #aeb6bd",
    "d c #6f7880",
    "G c #2fbf4a",
    "................",
    "................",
    "..kkkkkkkkkkkk..",
    ".kssssssssssssk.",
    ".kssssssssssssk.",
    ".kkkkkkkkkkkkkk.",
    ".kddddddddddddk.",
    ".kddddddddGGGdk.",
    ".kddddddddGGGdk.",
    ".kddddddddddddk.",
    ".kkkkkkkkkkkkkk.",
    ".......kk.......",
    ".......kk.......",
    "....GGGGGGGG....",
    "....GGGGGGGG....",
    "................",
};

const char *const xpm_disconnected[] = {
    "16 16 5 1",
    ". c None",
    "k c #6a6f74",
    "s c #d3d7da",
    "d c #a4aab0",
    "R c #d9403a",
    "................",
    "................",
    "..kkkkkkkkkkkk..",
    ".kssssssssssssk.",
    ".kssssssssssssk.",
    ".kkkkkkkkkkkkkk.",
    ".kddddddddddddk.",
    ".kddddddddRRRdk.",
    ".kddddddddRRRdk.",
    ".kddddddddddddk.",
    ".kkkkkkkkkkkkkk.",
    "................",
    "................",
    "....RR.....RR...",
    ".....RRRRRRR....",
    "................",
};
}  // namespace

namespace kvSubjectIcons {

int hostOs(const wxString &text)
{
    static const char *const names[] = {"win", "osx", "sun", "aix", "lin"};
    for (int i = 0; i < 5; i++)
        if (text == names[i])
            return i;
    return other;
}

const std::vector<wxBitmapBundle> &all()
{
    static const std::vector<wxBitmapBundle> icons = {
        wxBitmap(xpm_win),   wxBitmap(xpm_osx),   wxBitmap(xpm_sun),       wxBitmap(xpm_aix),
        wxBitmap(xpm_lin),   wxBitmap(xpm_other), wxBitmap(xpm_connected), wxBitmap(xpm_disconnected),
    };
    return icons;
}

}  // namespace kvSubjectIcons
