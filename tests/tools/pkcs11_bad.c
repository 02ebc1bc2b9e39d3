/* A PKCS#11 module that misbehaves on load, for the readiness check's
 * token library test: built once as pkcs11_crash (C_Initialize takes the
 * process down) and once as pkcs11_hang (C_Initialize never returns). */
#include <signal.h>
#include <unistd.h>

#include <p11-kit/pkcs11.h>

static CK_RV Initialize(CK_VOID_PTR args) {
    (void)args;
#ifdef KAVREL_PKCS11_HANG
    for (;;)
        pause();
#else
    raise(SIGSEGV);
#endif
    return CKR_OK;
}

static CK_FUNCTION_LIST functions;

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    functions.version.major = 2;
    functions.version.minor = 40;
    functions.C_Initialize = Initialize;
    *list = &functions;
    return CKR_OK;
}
