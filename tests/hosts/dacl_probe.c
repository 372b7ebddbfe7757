/* Prints, for each file named on the command line, its owner and DACL as
   SDDL ("O:<sid>D:<dacl>"), and first the SID of the user running it
   ("user: <sid>"), for tests of who may open a file kxsign wrote. */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <stdio.h>

static void print_user(void) {
    HANDLE token = NULL;
    unsigned char buffer[256];
    DWORD size = 0;
    wchar_t* sid = NULL;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidW(((TOKEN_USER*)buffer)->User.Sid, &sid)) {
        printf("user: %ls\n", sid);
        LocalFree(sid);
    } else {
        printf("user: unknown\n");
    }
    if (token) CloseHandle(token);
}

int wmain(int argc, wchar_t** argv) {
    print_user();
    for (int i = 1; i < argc; ++i) {
        PSECURITY_DESCRIPTOR descriptor = NULL;
        wchar_t* text = NULL;
        DWORD rc = GetNamedSecurityInfoW(argv[i], SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         NULL, NULL, NULL, NULL, &descriptor);
        if (rc == ERROR_SUCCESS &&
            ConvertSecurityDescriptorToStringSecurityDescriptorW(
                descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                &text, NULL)) {
            printf("%ls\n", text);
            LocalFree(text);
        } else {
            printf("error %lu\n", (unsigned long)rc);
        }
        if (descriptor) LocalFree(descriptor);
    }
    return 0;
}
