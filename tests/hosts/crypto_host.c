/* A host that uses the system's shared LibTomCrypt itself, with GMP as its
 * math provider and its own registrations, around a kxprofile library's
 * first query:
 *
 *   crypto_host LIBRARY local|global KEY
 *
 * Makes an RSA key, loads LIBRARY (dlopen RTLD_LOCAL or RTLD_GLOBAL),
 * queries KEY with KxProfileGetW, and prints three lines:
 *   before: STATE      its crypto state and signatures before the query
 *   query: RESULT HEX  the answer, its code units in hex
 *   after: STATE       the same as before, with the key made before the query
 *                      and a fresh one
 * STATE is "math=NAME hashes=A,B prngs=C own-key=V/T fresh-key=V/T", V being
 * the verdict on a good signature (1) and T on one over another message (0).
 * A library that shared the host's LibTomCrypt would change the math
 * provider or the registries under it, and the host's keys with them. */
#define GMP_DESC
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <tomcrypt.h>

#include "host_library.h"

static int g_hash;
static int g_prng;

/* "V/T" for a signature by `key`: the verdict on it and on a changed message. */
static void SignAndVerify(rsa_key* key, char* out, size_t room) {
    unsigned char digest[32], other[32], signature[512];
    unsigned long digest_size = sizeof digest, other_size = sizeof other,
                  signature_size = sizeof signature;
    int good = -1, tampered = -1;
    hash_memory(g_hash, (const unsigned char*)"host message", 12, digest, &digest_size);
    hash_memory(g_hash, (const unsigned char*)"host messagf", 12, other, &other_size);
    if (rsa_sign_hash_ex(digest, digest_size, signature, &signature_size, LTC_PKCS_1_V1_5, NULL,
                         g_prng, g_hash, 0, key) == CRYPT_OK) {
        rsa_verify_hash_ex(signature, signature_size, digest, digest_size, LTC_PKCS_1_V1_5,
                           g_hash, 0, &good, key);
        rsa_verify_hash_ex(signature, signature_size, other, other_size, LTC_PKCS_1_V1_5,
                           g_hash, 0, &tampered, key);
    }
    snprintf(out, room, "%d/%d", good, tampered);
}

static void PrintState(const char* when, rsa_key* own_key) {
    char own[32], fresh[32];
    rsa_key key;
    int i;
    SignAndVerify(own_key, own, sizeof own);
    if (rsa_make_key(NULL, g_prng, 128, 65537, &key) == CRYPT_OK) {
        SignAndVerify(&key, fresh, sizeof fresh);
        rsa_free(&key);
    } else {
        snprintf(fresh, sizeof fresh, "none");
    }
    printf("%s: math=%s hashes=", when, ltc_mp.name ? ltc_mp.name : "(none)");
    for (i = 0; i < TAB_SIZE; ++i) {
        if (hash_descriptor[i].name != NULL) printf("%s%s", i ? "," : "", hash_descriptor[i].name);
    }
    printf(" prngs=");
    for (i = 0; i < TAB_SIZE; ++i) {
        if (prng_descriptor[i].name != NULL) printf("%s%s", i ? "," : "", prng_descriptor[i].name);
    }
    printf(" own-key=%s fresh-key=%s\n", own, fresh);
}

int main(int argc, char** argv) {
    void* library;
    QueryFn query;
    KxChar16 key[256], dest[256];
    size_t key_size;
    int32_t result, i;
    rsa_key own_key;
    if (argc != 4 || (strcmp(argv[2], "local") != 0 && strcmp(argv[2], "global") != 0)) {
        fprintf(stderr, "usage: crypto_host LIBRARY local|global KEY\n");
        return 2;
    }
    ltc_mp = gmp_desc;
    g_prng = register_prng(&sprng_desc);
    g_hash = register_hash(&sha256_desc);
    if (g_prng < 0 || g_hash < 0 || rsa_make_key(NULL, g_prng, 128, 65537, &own_key) != CRYPT_OK) {
        fprintf(stderr, "crypto_host: cannot set up its own crypto\n");
        return 1;
    }
    PrintState("before", &own_key);

    library = dlopen(argv[1], RTLD_NOW | (strcmp(argv[2], "global") == 0 ? RTLD_GLOBAL : RTLD_LOCAL));
    if (library == NULL) {
        fprintf(stderr, "crypto_host: %s\n", KxOpenLibraryError());
        return 1;
    }
    query = (QueryFn)KxFindExport(library, "KxProfileGetW");
    if (query == NULL) {
        fprintf(stderr, "crypto_host: no KxProfileGetW\n");
        return 1;
    }
    key_size = DecodeKey(argv[3], key, sizeof key / sizeof key[0] - 1);
    key[key_size] = 0;
    dest[0] = 0;
    result = query(key, dest, (int32_t)(sizeof dest / sizeof dest[0]));
    printf("query: %d", (int)result);
    for (i = 0; i < 255 && dest[i] != 0; ++i) printf("%s%04X", i ? "," : " ", (unsigned)dest[i]);
    printf("\n");
    fflush(stdout);

    PrintState("after", &own_key);
    rsa_free(&own_key);
    dlclose(library);
    return 0;
}
