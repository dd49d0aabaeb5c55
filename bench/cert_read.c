/*
 * cert_read.c: the NSS calls behind one round of bench/cert_read.py, as a
 * plain C program: import one DER certificate, read its subject, issuer,
 * serial number, validity, extensions and public key (copying what
 * pkwrap's objects copy), and release it all.
 *
 *     cert_read DER_FILE ROUNDS [REPEAT]
 *
 * prints the best time of one round in nanoseconds over REPEAT runs of
 * ROUNDS rounds (REPEAT 0 runs ROUNDS rounds once and prints nothing, for
 * instruction counting).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <secder.h>
#include <secoid.h>

static volatile unsigned long sink;

static void copy_item(const SECItem *item)
{
    unsigned char *copy = malloc(item->len ? item->len : 1);
    memcpy(copy, item->data, item->len);
    sink += copy[0];
    free(copy);
}

static void copy_name(const CERTName *name)
{
    /* a DN object: its own arena, and the name's arena with the copy */
    PLArenaPool *object_arena = PORT_NewArena(2048);
    PLArenaPool *arena = PORT_NewArena(2048);
    CERTName copy;
    memset(&copy, 0, sizeof copy);
    CERT_CopyName(arena, &copy, name);
    CERT_DestroyName(&copy);
    PORT_FreeArena(object_arena, PR_FALSE);
}

static void read_time(const SECItem *item)
{
    PRTime when = 0;
    if (item->type == siUTCTime)
        DER_UTCTimeToTime(&when, item);
    else
        DER_GeneralizedTimeToTime(&when, item);
    sink += (unsigned long)when;
}

static void read_algorithm(const SECAlgorithmID *id)
{
    SECAlgorithmID copy;
    memset(&copy, 0, sizeof copy);
    SECOID_CopyAlgorithmID(NULL, &copy, id);
    copy_item(&id->algorithm);
    copy_item(&id->parameters);
    SECOID_DestroyAlgorithmID(&copy, PR_FALSE);
}

static void read_public_key(CERTSubjectPublicKeyInfo *spki)
{
    read_algorithm(&spki->algorithm);
    SECKEYPublicKey *key = SECKEY_ExtractPublicKey(spki);
    if (key == NULL)
        return;
    if (key->keyType == rsaKey) {
        copy_item(&key->u.rsa.modulus);
        copy_item(&key->u.rsa.publicExponent);
    }
    SECKEY_DestroyPublicKey(key);
}

static void one_round(CERTCertDBHandle *handle, SECItem *der, int public_key)
{
    SECItem *ders[1] = {der};
    CERTCertificate **certs = NULL;
    if (CERT_ImportCerts(handle, certUsageUserCertImport, 1, ders, &certs, PR_FALSE, PR_FALSE,
                         NULL) != SECSuccess) {
        fprintf(stderr, "import failed: %d\n", PORT_GetError());
        exit(1);
    }
    CERTCertificate *cert = CERT_DupCertificate(certs[0]);
    CERT_DestroyCertArray(certs, 1);

    copy_name(&cert->subject);
    copy_name(&cert->issuer);
    unsigned long serial = 0;
    for (unsigned int i = 0; i < cert->serialNumber.len; i++)
        serial = serial << 8 | cert->serialNumber.data[i];
    sink += serial;
    read_time(&cert->validity.notBefore);
    read_time(&cert->validity.notAfter);
    for (CERTCertExtension **ext = cert->extensions; ext && *ext; ext++) {
        copy_item(&(*ext)->id);
        copy_item(&(*ext)->value);
    }
    if (public_key)
        read_public_key(&cert->subjectPublicKeyInfo);
    CERT_DestroyCertificate(cert);
}

static double now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s DER_FILE ROUNDS [REPEAT [PUBLIC_KEY]]\n", argv[0]);
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) {
        perror(argv[1]);
        return 1;
    }
    static unsigned char buffer[1 << 16];
    size_t len = fread(buffer, 1, sizeof buffer, f);
    fclose(f);
    long rounds = atol(argv[2]);
    int repeat = argc > 3 ? atoi(argv[3]) : 7;
    int public_key = argc > 4 ? atoi(argv[4]) : 1;

    if (NSS_NoDB_Init(NULL) != SECSuccess) {
        fprintf(stderr, "NSS_NoDB_Init failed\n");
        return 1;
    }
    CERTCertDBHandle *handle = CERT_GetDefaultCertDB();
    SECItem der = {siBuffer, buffer, (unsigned int)len};
    if (repeat == 0) {
        for (long i = 0; i < rounds; i++)
            one_round(handle, &der, public_key);
        return 0;
    }
    double best = 1e300;
    for (int r = 0; r < repeat; r++) {
        double start = now_ns();
        for (long i = 0; i < rounds; i++)
            one_round(handle, &der, public_key);
        double per = (now_ns() - start) / rounds;
        if (per < best)
            best = per;
    }
    printf("%.1f\n", best);
    return 0;
}
