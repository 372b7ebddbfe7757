/* A host that links the import library instead of loading the DLL by path,
 * calling each export through the header's declarations. With no data files
 * beside it and no table in the library every call has nothing to hand out:
 * it prints "0 -1 0 -1" (missing key, missing name, then the same for the
 * narrow forms). */
#include <stdio.h>

#include "kxprofile.h"

int main(void) {
    KxChar16 wide[8] = {'x', 0};
    char narrow[8] = "x";
    const KxChar16 key[] = {'k', 0};
    printf("%d %d %d %d\n", (int)KxProfileGetW(key, wide, 8), (int)KxVerGetW(NULL, wide, 8),
           (int)KxProfileGetA("k", narrow, 8), (int)KxVerGetA("", narrow, 8));
    return 0;
}
