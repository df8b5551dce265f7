/* Stands in for a Windows build of Quibrel.exe in the tests that run it through Wine: records
 * how Windows sees its start into the file named by QUIBREL_STANDIN_RECORD and exits.
 *
 * The record has the same form as the native stand-in's, fields "<name> <length>\n<bytes>\n"
 * in UTF-8: "cmdline" (GetCommandLineW), "cwd" (GetCurrentDirectoryW) and "module" (the file
 * that runs, GetModuleFileNameW). The variable holds a Unix path, which Wine's
 * wine_get_dos_file_name turns into one that Windows can open; it is written beside its final
 * name and then moved there, so a reader never sees half of it. */

#include <windows.h>

#include <stdlib.h>
#include <string.h>

typedef WCHAR*(CDECL* DosFileName)(const char* unixPath);

static char* Utf8(const WCHAR* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* bytes = size > 0 ? malloc((size_t)size) : NULL;
    if (bytes == NULL || WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, NULL, NULL) <= 0) {
        free(bytes);
        return NULL;
    }
    return bytes;
}

static int Field(HANDLE file, const char* name, const WCHAR* value)
{
    char* bytes = Utf8(value);
    if (bytes == NULL)
        return 0;
    char head[64];
    const size_t length = strlen(bytes);
    const int headLength = wsprintfA(head, "%s %u\n", name, (unsigned)length);
    DWORD written = 0;
    const int ok = WriteFile(file, head, (DWORD)headLength, &written, NULL) &&
                   WriteFile(file, bytes, (DWORD)length, &written, NULL) &&
                   WriteFile(file, "\n", 1, &written, NULL);
    free(bytes);
    return ok;
}

/* The record's Windows path: a Unix path as Wine names it, anything else as it stands. */
static WCHAR* RecordPath(const char* value)
{
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const DosFileName dosFileName =
        kernel != NULL ? (DosFileName)(void (*)(void))GetProcAddress(kernel, "wine_get_dos_file_name")
                       : NULL;
    if (dosFileName != NULL && value[0] == '/')
        return dosFileName(value);
    const int size = MultiByteToWideChar(CP_UTF8, 0, value, -1, NULL, 0);
    WCHAR* path = size > 0 ? HeapAlloc(GetProcessHeap(), 0, (size_t)size * sizeof(WCHAR)) : NULL;
    if (path != NULL && MultiByteToWideChar(CP_UTF8, 0, value, -1, path, size) <= 0)
        return NULL;
    return path;
}

int main(void)
{
    const char* target = getenv("QUIBREL_STANDIN_RECORD");
    if (target == NULL || *target == '\0')
        return 3;
    WCHAR* path = RecordPath(target);
    if (path == NULL)
        return 4;
    const size_t pathLength = wcslen(path);
    WCHAR* partial = HeapAlloc(GetProcessHeap(), 0, (pathLength + 6) * sizeof(WCHAR));
    if (partial == NULL)
        return 4;
    memcpy(partial, path, pathLength * sizeof(WCHAR));
    memcpy(partial + pathLength, L".part", 6 * sizeof(WCHAR));

    static WCHAR directory[32768];
    static WCHAR module[32768];
    if (GetCurrentDirectoryW(32768, directory) == 0 || GetModuleFileNameW(NULL, module, 32768) == 0)
        return 5;

    const HANDLE file =
        CreateFileW(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 6;
    const int ok = Field(file, "cmdline", GetCommandLineW()) && Field(file, "cwd", directory) &&
                   Field(file, "module", module);
    if (!CloseHandle(file) || !ok || !MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING))
        return 7;
    return 0;
}
