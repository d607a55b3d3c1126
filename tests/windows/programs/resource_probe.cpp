// Reports the resources of an executable as one JSON document on standard output, for the suite to
// compare with what the build should have put there:
//   resource_probe.exe <file.exe>
//
//   "version":   what GetFileVersionInfoW / VerQueryValueW return: the fixed block, the translations and
//                the value of each string name asked for under "000004b0" (null when absent)
//   "resources": every resource, as EnumResource* lists it: type, name, language and its bytes in hex

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "record_text.h"

namespace {

using record_text::json_string;
using record_text::utf8;

// Writes two lowercase digits per byte, high half first, so the bytes 0x4D 0x5A become "4d5a". A
// size of zero gives an empty string.
std::string hex(const void* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4U];
        out += digits[bytes[i] & 0xFU];
    }
    return out;
}

// A resource type or name: a number, or a string.
std::string id_json(LPCWSTR id) {
    // The API passes a numeric id inside the pointer itself, with everything above the low 16 bits
    // zero, so it must be tested before it is read as text. Id 16 prints as a bare 16, while a
    // string id is quoted, which keeps the two kinds apart in the JSON.
    if (IS_INTRESOURCE(id)) {
        return std::to_string(reinterpret_cast<ULONG_PTR>(id));
    }
    return json_string(utf8(id));
}

// Every return is a complete JSON object, so the caller can embed it unchecked; failure to read
// the version block yields {"error":N}. It works from the path alone and needs no loaded module.
std::string version_json(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return "{\"error\":" + std::to_string(::GetLastError()) + "}";
    }
    std::vector<unsigned char> block(size);
    if (::GetFileVersionInfoW(path.c_str(), 0, size, block.data()) == FALSE) {
        return "{\"error\":" + std::to_string(::GetLastError()) + "}";
    }
    std::string out = "{";
    // VerQueryValueW points this into block rather than copying, so block has to outlive every
    // use. Each query below reuses the pair, which is read only after a successful call.
    void* value = nullptr;
    UINT length = 0;
    // When the fixed block is absent or too short, the "fixed" key is left out. Its trailing comma
    // is added inside this branch, so the object stays well formed either way.
    if (::VerQueryValueW(block.data(), L"\\", &value, &length) != FALSE &&
        length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        // Each version is two DWORDs holding two 16-bit parts, high word first: MS 0x00010002 with
        // LS 0x00030004 prints [1,2,3,4].
        out += "\"fixed\":{\"signature\":" + std::to_string(fixed->dwSignature) + ",\"file_version\":[" +
               std::to_string(HIWORD(fixed->dwFileVersionMS)) + "," +
               std::to_string(LOWORD(fixed->dwFileVersionMS)) + "," +
               std::to_string(HIWORD(fixed->dwFileVersionLS)) + "," +
               std::to_string(LOWORD(fixed->dwFileVersionLS)) + "],\"product_version\":[" +
               std::to_string(HIWORD(fixed->dwProductVersionMS)) + "," +
               std::to_string(LOWORD(fixed->dwProductVersionMS)) + "," +
               std::to_string(HIWORD(fixed->dwProductVersionLS)) + "," +
               std::to_string(LOWORD(fixed->dwProductVersionLS)) +
               "],\"flags_mask\":" + std::to_string(fixed->dwFileFlagsMask) +
               ",\"flags\":" + std::to_string(fixed->dwFileFlags) +
               ",\"os\":" + std::to_string(fixed->dwFileOS) +
               ",\"type\":" + std::to_string(fixed->dwFileType) +
               ",\"subtype\":" + std::to_string(fixed->dwFileSubtype) + "},";
    }
    out += "\"translations\":[";
    if (::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) != FALSE) {
        const auto* words = static_cast<const WORD*>(value);
        // The length is in bytes, and each translation is two WORDs, language then code page.
        // Eight bytes make four words, so i takes 0 and 2; testing i + 1 drops an incomplete pair
        // and handles a length of zero.
        for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) {
            out += (i > 0 ? ",[" : "[") + std::to_string(words[i]) + "," + std::to_string(words[i + 1]) + "]";
        }
    }
    out += "],\"strings\":{";
    const wchar_t* names[] = {L"CompanyName",     L"FileDescription", L"FileVersion",      L"ProductName",
                              L"ProductVersion",  L"InternalName",    L"OriginalFilename", L"LegalCopyright",
                              L"LegalTrademarks", L"Comments",        L"PrivateBuild",     L"SpecialBuild"};
    bool first = true;
    for (const wchar_t* name : names) {
        // Only this one string table is consulted, whatever translations were listed above. Its
        // key is hexadecimal, so it corresponds to the pair [0,1200].
        std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
        out += (first ? "" : ",") + json_string(utf8(name)) + ":";
        first = false;
        if (::VerQueryValueW(block.data(), query.c_str(), &value, &length) != FALSE) {
            out += json_string(utf8(static_cast<const wchar_t*>(value)));
        } else {
            out += "null";
        }
    }
    return out + "}}";
}

// State shared by the nested enumeration callbacks, passed through their LONG_PTR context. The
// json text holds comma-separated entries without the enclosing brackets, which wmain adds.
struct Listing {
    HMODULE module;
    std::string json;
    // Spans all types, names and languages, so commas come out right across the nested
    // enumerations.
    bool first = true;
};

// Innermost callback, which appends one entry per type, name and language. A failed lookup still
// gets an entry, with "found" false and empty hex.
BOOL CALLBACK on_language(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR context) {
    auto* listing = reinterpret_cast<Listing*>(context);
    HRSRC found = ::FindResourceExW(module, type, name, language);
    std::string bytes;
    if (found != nullptr) {
        HGLOBAL loaded = ::LoadResource(module, found);
        const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
        if (data != nullptr) {
            // The locked data belongs to the loaded module; converting it here lets the listing
            // survive FreeLibrary.
            bytes = hex(data, ::SizeofResource(module, found));
        }
    }
    listing->json += std::string(listing->first ? "" : ",") + "{\"type\":" + id_json(type) +
                     ",\"name\":" + id_json(name) + ",\"language\":" + std::to_string(language) +
                     ",\"found\":" + (found != nullptr ? "true" : "false") + ",\"hex\":\"" + bytes + "\"}";
    listing->first = false;
    // TRUE continues the enumeration; FALSE would end it early.
    return TRUE;
}

BOOL CALLBACK on_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
    ::EnumResourceLanguagesW(module, type, name, on_language, context);
    // The nested call's result is not passed on, so a failure under one name does not stop the
    // remaining names.
    return TRUE;
}

BOOL CALLBACK on_type(HMODULE module, LPWSTR type, LONG_PTR context) {
    ::EnumResourceNamesW(module, type, on_name, context);
    return TRUE;
}

}  // namespace

// Exits with 2 on wrong usage, 1 when the file cannot be loaded, and 0 once a report is printed,
// even if its "version" part is an error object.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: resource_probe.exe <file.exe>\n", stderr);
        return 2;
    }
    const std::wstring path = argv[1];
    // Mapped as data, the executable's resources can be read without running its code or resolving
    // its imports.
    HMODULE module =
        ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        std::printf("{\"error\":%lu}\n", ::GetLastError());
        return 1;
    }
    // Must stay alive until the enumeration returns, since the callbacks write through its
    // address. With no resources its text stays empty and the report shows [].
    Listing listing{module, ""};
    ::EnumResourceTypesW(module, on_type, reinterpret_cast<LONG_PTR>(&listing));
    ::FreeLibrary(module);
    std::printf("{\"version\":%s,\"resources\":[%s]}\n", version_json(path).c_str(), listing.json.c_str());
    return 0;
}
