/*
 * verify_loop.c: the plain C baseline for the verification benchmarks.
 *
 *   verify_loop DBDIR CERT.der USAGE_BITS PKIX ITERATIONS THREADS
 *
 * Opens the database read-only, imports the certificate as a temporary one
 * and runs CERT_VerifyCertificateNow ITERATIONS times on each of THREADS
 * threads; prints the wall time in seconds, then the status and error code
 * of the last call and the usages it returned ("seconds status error
 * usages").
 */
#include <cert.h>
#include <nss.h>
#include <prerror.h>
#include <pthread.h>
#include <secerr.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static CERTCertDBHandle *handle;
static CERTCertificate *cert;
static SECCertificateUsage wanted;
static long iterations;

struct result {
    SECStatus status;
    PRErrorCode error;
    SECCertificateUsage usages;
};

static void *run(void *arg)
{
    struct result *r = arg;
    for (long i = 0; i < iterations; ++i) {
        SECCertificateUsage returned = 0;
        r->status = CERT_VerifyCertificateNow(handle, cert, PR_TRUE, wanted, NULL, &returned);
        r->error = r->status == SECSuccess ? 0 : PORT_GetError();
        r->usages = returned;
    }
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: %s DBDIR CERT.der USAGE_BITS PKIX ITERATIONS THREADS\n", argv[0]);
        return 2;
    }
    if (NSS_Init(argv[1]) != SECSuccess) {
        fprintf(stderr, "NSS_Init failed: %d\n", PORT_GetError());
        return 1;
    }
    FILE *f = fopen(argv[2], "rb");
    if (f == NULL)
        return 1;
    static unsigned char der[65536];
    size_t len = fread(der, 1, sizeof der, f);
    fclose(f);
    SECItem item = {siBuffer, der, (unsigned int)len};
    handle = CERT_GetDefaultCertDB();
    cert = CERT_NewTempCertificate(handle, &item, NULL, PR_FALSE, PR_TRUE);
    if (cert == NULL) {
        fprintf(stderr, "bad certificate: %d\n", PORT_GetError());
        return 1;
    }
    wanted = (SECCertificateUsage)strtoull(argv[3], NULL, 0);
    CERT_SetUsePKIXForValidation(atoi(argv[4]) ? PR_TRUE : PR_FALSE);
    iterations = atol(argv[5]);
    int threads = atoi(argv[6]);
    pthread_t ids[256];
    struct result results[256];
    if (threads < 1 || threads > 256)
        return 2;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int i = 0; i < threads; ++i)
        pthread_create(&ids[i], NULL, run, &results[i]);
    for (int i = 0; i < threads; ++i)
        pthread_join(ids[i], NULL);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("%.6f %d %d %llu\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9,
           results[0].status == SECSuccess ? 0 : -1, results[0].error,
           (unsigned long long)results[0].usages);
    CERT_DestroyCertificate(cert);
    NSS_Shutdown();
    return 0;
}
