// kv-secret-lookup ACCOUNT EXPECTED: whether the secret store (as the environment selects it, the
// file backend in the desktop tests) holds EXPECTED for ACCOUNT, read by a fresh process so that
// nothing a test process cached answers. Prints nothing; exit status 0 when it holds EXPECTED, 1
// when it holds another secret, 2 when it holds none, 3 when the store cannot be read.

#include "platform/secrets/SecretStore.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 3;
    kv::platform::LibsecretStore store;
    const auto secret = store.lookup(argv[1]);
    if (!secret)
        return 3;
    if (!*secret)
        return 2;
    return **secret == argv[2] ? 0 : 1;
}
