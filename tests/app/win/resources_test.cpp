// The resources as the program carries them: the icon's images and the version block.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "app/win/resource.h"

namespace {

#pragma pack(push, 2)
// Mirrors one entry of the group-icon directory as the resource stores it: 14 bytes, which pack(2)
// keeps free of padding so that indexing an array of these walks the resource exactly; id names
// the RT_ICON resource holding that image.
struct GroupIconEntry {
    BYTE width;  // 0 stands for 256
    BYTE height;
    BYTE colors;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
// The six-byte directory header; its count entries follow it directly, which is why the test reads
// them from header + 1.
struct GroupIconHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
#pragma pack(pop)

// Reads the directory straight from the running module and compares each entry's width and bit
// depth in stored order, then checks that LoadImageW finds an image at 16, 32 and 48 pixels.
TEST(Resources, MainIconHasItsFourteenImages) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(IDI_MAIN_ICON), RT_GROUP_ICON);
    ASSERT_NE(found, nullptr);
    const auto* header =
        static_cast<const GroupIconHeader*>(LockResource(LoadResource(module, found)));
    const auto* entries = reinterpret_cast<const GroupIconEntry*>(header + 1);
    std::vector<std::pair<int, int>> images;  // size in pixels, bits per pixel
    for (int i = 0; i < header->count; ++i)
        images.emplace_back(entries[i].width, entries[i].bitCount);
    const std::vector<std::pair<int, int>> expected = {
        {48, 4}, {32, 4},   {24, 4},  {16, 4},  {48, 8},  {32, 8},  {24, 8},
        {16, 8}, {128, 32}, {64, 32}, {48, 32}, {32, 32}, {24, 32}, {16, 32}};
    EXPECT_EQ(images, expected);
    for (int size : {16, 32, 48}) {
        HICON icon = static_cast<HICON>(
            LoadImageW(module, MAKEINTRESOURCEW(IDI_MAIN_ICON), IMAGE_ICON, size, size, 0));
        EXPECT_NE(icon, nullptr) << size;
        DestroyIcon(icon);
    }
}

// Looks up one string under the string table keyed by the same language and code page as the
// Translation pair checked below, written as eight hex digits; a missing or empty value yields
// "(none)", so a failed comparison prints something readable.
std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\080403a8\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0)
        return L"(none)";
    return static_cast<const wchar_t*>(value);
}

TEST(Resources, VersionIsChinesePrcInCodePage936) {
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD(0x00010000));
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD(0x00000001));
    EXPECT_EQ(fixed->dwProductVersionMS, DWORD(0x00010000));
    EXPECT_EQ(fixed->dwProductVersionLS, DWORD(0x00000001));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 936);

    EXPECT_EQ(VersionString(block, L"FileDescription"), L"用户网络环境检测");
    EXPECT_EQ(VersionString(block, L"FileVersion"), L"1.0.0.1");
    EXPECT_EQ(VersionString(block, L"ProductVersion"), L"1.0.0.1");
    for (const wchar_t* name : {L"ProductName", L"InternalName", L"OriginalFilename"})
        EXPECT_EQ(VersionString(block, name), L"LinkSurvey") << name;
}

}  // namespace
