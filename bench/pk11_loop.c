/*
 * pk11_loop.c: the NSS calls that pkwrap's digest, MAC, cipher and random
 * functions make, in a plain C loop: the floor that bench/pk11.py measures
 * pkwrap against.  bench/pk11.py builds it with the system compiler against
 * NSS (pkg-config) and runs it.
 *
 *   pk11_loop WORKLOAD SIZE MIN_SECONDS REPEAT [THREADS]
 *   pk11_loop WORKLOAD SIZE -n ITERATIONS          (fixed count, for callgrind)
 *
 * WORKLOAD is one of
 *   sha256   PK11_HashBuf(SEC_OID_SHA256)                 (sha256_digest)
 *   hmac     PK11_DigestBegin, PK11_DigestOp, PK11_DigestFinal twice (size,
 *            then digest) on one CKM_SHA256_HMAC context  (digest_begin,
 *            digest_op, digest_final)
 *   cbc      PK11_CipherOp twice (size, then data) on one AES-128-CBC
 *            encryption context                           (cipher_op)
 *   random   PK11_GenerateRandom                          (generate_random)
 *
 * With MIN_SECONDS it prints the best seconds per operation of REPEAT
 * timings, each at least MIN_SECONDS long.  With THREADS, that many threads
 * each run their own loop, on a context of their own (hmac, cbc), and it
 * prints the octets per second of all of them together.
 */
#include <nss.h>
#include <pk11pub.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char *workload;
static unsigned char *data;
static int size;
/* The context of the thread's loop (hmac, cbc); each thread makes its own. */
static __thread PK11Context *context;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void fail(const char *what)
{
    fprintf(stderr, "pk11_loop: %s failed (NSS error %d)\n", what, PORT_GetError());
    exit(1);
}

static void setup(void)
{
    PK11SlotInfo *slot = PK11_GetInternalSlot();
    unsigned char key_octets[32];
    memset(key_octets, 0x5a, sizeof key_octets);
    if (strcmp(workload, "hmac") == 0) {
        SECItem key_item = {siBuffer, key_octets, 32};
        SECItem no_param = {siBuffer, NULL, 0};
        PK11SymKey *key = PK11_ImportSymKey(slot, CKM_SHA256_HMAC, PK11_OriginUnwrap, CKA_SIGN,
                                            &key_item, NULL);
        if (!key)
            fail("PK11_ImportSymKey");
        context = PK11_CreateContextBySymKey(CKM_SHA256_HMAC, CKA_SIGN, key, &no_param);
        if (!context)
            fail("PK11_CreateContextBySymKey");
        PK11_FreeSymKey(key);
    } else if (strcmp(workload, "cbc") == 0) {
        SECItem key_item = {siBuffer, key_octets, 16};
        unsigned char iv[16] = {0};
        SECItem iv_item = {siBuffer, iv, 16};
        PK11SymKey *key = PK11_ImportSymKey(slot, CKM_AES_CBC, PK11_OriginUnwrap, CKA_ENCRYPT,
                                            &key_item, NULL);
        if (!key)
            fail("PK11_ImportSymKey");
        SECItem *param = PK11_ParamFromIV(CKM_AES_CBC, &iv_item);
        context = PK11_CreateContextBySymKey(CKM_AES_CBC, CKA_ENCRYPT, key, param);
        if (!context)
            fail("PK11_CreateContextBySymKey");
        SECITEM_FreeItem(param, PR_TRUE);
        PK11_FreeSymKey(key);
    } else if (strcmp(workload, "sha256") != 0 && strcmp(workload, "random") != 0) {
        fprintf(stderr, "pk11_loop: unknown workload %s\n", workload);
        exit(2);
    }
    PK11_FreeSlot(slot);
}

/* n operations; out has room for size + 64 octets. */
static void run(long n, unsigned char *out)
{
    if (strcmp(workload, "sha256") == 0) {
        for (long i = 0; i < n; i++)
            if (PK11_HashBuf(SEC_OID_SHA256, out, data, size) != SECSuccess)
                fail("PK11_HashBuf");
    } else if (strcmp(workload, "hmac") == 0) {
        for (long i = 0; i < n; i++) {
            unsigned int want = 0, got = 0;
            if (PK11_DigestBegin(context) != SECSuccess ||
                PK11_DigestOp(context, data, (unsigned)size) != SECSuccess ||
                PK11_DigestFinal(context, NULL, &want, 0) != SECSuccess ||
                PK11_DigestFinal(context, out, &got, want) != SECSuccess)
                fail("HMAC");
        }
    } else if (strcmp(workload, "cbc") == 0) {
        for (long i = 0; i < n; i++) {
            int want = 0, got = 0;
            if (PK11_CipherOp(context, NULL, &want, 0, data, size) != SECSuccess ||
                PK11_CipherOp(context, out, &got, want, data, size) != SECSuccess)
                fail("PK11_CipherOp");
        }
    } else {
        for (long i = 0; i < n; i++)
            if (PK11_GenerateRandom(out, size) != SECSuccess)
                fail("PK11_GenerateRandom");
    }
}

struct thread_job {
    long n;
};

static void *thread_main(void *arg)
{
    struct thread_job *job = arg;
    unsigned char *out = malloc((size_t)size + 64);
    setup();
    run(job->n, out);
    if (context)
        PK11_DestroyContext(context, PR_TRUE);
    free(out);
    return NULL;
}

/* Seconds for n operations on each of threads threads. */
static double timed(long n, int threads, unsigned char *out)
{
    double start = now();
    if (threads <= 1) {
        run(n, out);
    } else {
        pthread_t ids[64];
        struct thread_job job = {n};
        for (int t = 0; t < threads; t++)
            pthread_create(&ids[t], NULL, thread_main, &job);
        for (int t = 0; t < threads; t++)
            pthread_join(ids[t], NULL);
    }
    return now() - start;
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: pk11_loop WORKLOAD SIZE MIN_SECONDS REPEAT [THREADS]\n"
                        "       pk11_loop WORKLOAD SIZE -n ITERATIONS\n");
        return 2;
    }
    workload = argv[1];
    size = atoi(argv[2]);
    if (NSS_NoDB_Init(NULL) != SECSuccess)
        fail("NSS_NoDB_Init");
    data = malloc((size_t)size + 1);
    for (int i = 0; i < size; i++)
        data[i] = (unsigned char)(i * 131 + 7);
    unsigned char *out = malloc((size_t)size + 64);
    setup();

    if (strcmp(argv[3], "-n") == 0) {
        run(atol(argv[4]), out);
        return 0;
    }
    double min_time = atof(argv[3]);
    int repeat = atoi(argv[4]);
    int threads = argc > 5 ? atoi(argv[5]) : 1;
    if (threads > 64)
        threads = 64;

    long n = 1;
    while (timed(n, threads, out) < min_time)
        n *= 2;
    double best = 1e300;
    for (int r = 0; r < repeat; r++) {
        double t = timed(n, threads, out);
        if (t < best)
            best = t;
    }
    if (threads > 1)
        printf("%.6e\n", (double)n * threads * size / best);
    else
        printf("%.6e\n", best / n);
    if (context)
        PK11_DestroyContext(context, PR_TRUE);
    return 0;
}
