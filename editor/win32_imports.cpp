// Redirecting one imported function of a loaded module (Windows only): its
// import table walked, the entry found by name, or by the address the
// loader bound where the import has no name, and rewritten in place.
#ifdef _WIN32

#include "editor/win32_imports.h"

#include <cstring>

namespace velkaro {

namespace {

template <typename T>
T *at(HMODULE module, DWORD rva) {
    return reinterpret_cast<T *>(reinterpret_cast<BYTE *>(module) + rva);
}

bool write_entry(void **entry, void *value) {
    DWORD old = 0;
    if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old)) return false;
    *entry = value;
    DWORD ignored = 0;
    VirtualProtect(entry, sizeof *entry, old, &ignored);
    FlushInstructionCache(GetCurrentProcess(), entry, sizeof *entry);
    return true;
}

}  // namespace

void *redirect_import(HMODULE module, const char *dll, const char *function, void *replacement) {
    if (module == nullptr) return nullptr;
    auto *dos = at<IMAGE_DOS_HEADER>(module, 0);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    auto *nt = at<IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
    if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0 || dir.Size == 0) return nullptr;

    // The function's address as the loader bound it: found even when an
    // import has no name table.
    HMODULE target = GetModuleHandleA(dll);
    void *bound = target ? reinterpret_cast<void *>(GetProcAddress(target, function)) : nullptr;

    for (auto *imp = at<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); imp->Name != 0; ++imp) {
        if (lstrcmpiA(at<char>(module, imp->Name), dll) != 0) continue;
        auto *iat = at<IMAGE_THUNK_DATA>(module, imp->FirstThunk);
        auto *names = imp->OriginalFirstThunk ? at<IMAGE_THUNK_DATA>(module, imp->OriginalFirstThunk) : nullptr;
        for (size_t i = 0; iat[i].u1.Function != 0; ++i) {
            bool match = false;
            if (names != nullptr && !IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) {
                auto *by_name = at<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names[i].u1.AddressOfData));
                match = std::strcmp(reinterpret_cast<const char *>(by_name->Name), function) == 0;
            } else {
                match = bound != nullptr && reinterpret_cast<void *>(iat[i].u1.Function) == bound;
            }
            if (!match) continue;
            void **entry = reinterpret_cast<void **>(&iat[i].u1.Function);
            void *before = *entry;
            return write_entry(entry, replacement) ? before : nullptr;
        }
    }
    return nullptr;
}

}  // namespace velkaro

#endif  // _WIN32
