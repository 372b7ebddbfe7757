/* A host that uses an installed kxprofile: it asks for a profile value and
 * an application's version and prints what it got. */
#include <stdio.h>

#include <kxprofile.h>

int main(int argc, char** argv) {
    KxChar16 key[64] = {0}, value[256] = {0};
    char narrow[256] = "";
    const char* name = argc > 1 ? argv[1] : "greeting";
    int i;
    for (i = 0; name[i] != '\0' && i < 63; ++i) key[i] = (KxChar16)(unsigned char)name[i];
    printf("profile %s: %d", name, (int)KxProfileGetW(key, value, 256));
    for (i = 0; value[i] != 0; ++i) putchar(value[i] < 0x80 ? (int)value[i] : '?');
    printf("\nversion %s: %d", argc > 2 ? argv[2] : "App",
           (int)KxVerGetA(argc > 2 ? argv[2] : "App", narrow, 256));
    printf(" %s\n", narrow);
    return 0;
}
