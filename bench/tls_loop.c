/*
 * tls_loop.c: TLS 1.3 over NSS's own calls in a plain C loop, the floor
 * that bench/tls.py measures pkwrap.ssl against.  bench/tls.py builds it
 * with the system compiler against NSS (pkg-config) and runs it.
 *
 *   tls_loop handshakes DB NICKNAME MIN_SECONDS REPEAT
 *       full handshakes (no session cache on the client, so none resumes)
 *       between a server thread and a client thread over a fresh pair
 *       of connected loopback TCP sockets each; prints the best handshakes per second of REPEAT
 *       timings, each at least MIN_SECONDS long
 *   tls_loop bulk DB NICKNAME TOTAL CHUNK REPEAT
 *       one connection over loopback TCP; the client writes TOTAL octets
 *       in CHUNK-octet writes, the server reads them all; prints the best
 *       octets per second of REPEAT transfers (the handshake not counted)
 *
 * The server serves NICKNAME of the database DB with its key; the client
 * verifies it against DB's trust for the host name "localhost" (NSS's
 * SSL_AuthCertificate, the default hook).  Both sides: TLS 1.3 only, NSS's
 * default suites and groups (ECDHE).
 */
#include <cert.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <prio.h>
#include <private/pprio.h>
#include <pthread.h>
#include <signal.h>
#include <ssl.h>
#include <sslproto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static CERTCertificate *server_cert;
static SECKEYPrivateKey *server_key;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void fail(const char *what)
{
    PRErrorCode code = PORT_GetError();
    fprintf(stderr, "tls_loop: %s failed (%s)\n", what, PR_ErrorToName(code) ? PR_ErrorToName(code) : "?");
    exit(1);
}

static PRFileDesc *tls_socket(int fd, int server)
{
    SSLVersionRange tls13 = {SSL_LIBRARY_VERSION_TLS_1_3, SSL_LIBRARY_VERSION_TLS_1_3};
    PRFileDesc *tcp = PR_ImportTCPSocket(fd);
    if (!tcp)
        fail("PR_ImportTCPSocket");
    PRFileDesc *s = SSL_ImportFD(NULL, tcp);
    if (!s)
        fail("SSL_ImportFD");
    if (SSL_VersionRangeSet(s, &tls13) != SECSuccess)
        fail("SSL_VersionRangeSet");
    if (server) {
        if (SSL_ConfigServerCert(s, server_cert, server_key, NULL, 0) != SECSuccess)
            fail("SSL_ConfigServerCert");
    } else {
        if (SSL_OptionSet(s, SSL_NO_CACHE, PR_TRUE) != SECSuccess)
            fail("SSL_OptionSet");
        if (SSL_SetURL(s, "localhost") != SECSuccess)
            fail("SSL_SetURL");
    }
    if (SSL_ResetHandshake(s, server ? PR_TRUE : PR_FALSE) != SECSuccess)
        fail("SSL_ResetHandshake");
    return s;
}

/* ------------------------------------------------------------ handshakes */

struct side {
    int fd;
    int server;
};

static void *handshake_side(void *arg)
{
    struct side *side = arg;
    PRFileDesc *s = tls_socket(side->fd, side->server);
    if (SSL_ForceHandshake(s) != SECSuccess)
        fail(side->server ? "the server's handshake" : "the client's handshake");
    PR_Close(s);
    return NULL;
}

/* A connected pair of loopback TCP sockets: NSPR takes no AF_UNIX socket
 * for TLS (it wants the peer's address). */
static int listener = -1;
static struct sockaddr_in listener_address;

static void listen_loopback(void)
{
    socklen_t length = sizeof listener_address;
    listener = socket(AF_INET, SOCK_STREAM, 0);
    listener_address.sin_family = AF_INET;
    listener_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr *)&listener_address, sizeof listener_address) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, (struct sockaddr *)&listener_address, &length) != 0) {
        perror("listen");
        exit(1);
    }
}

static void tcp_pair(int pair[2])
{
    pair[1] = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(pair[1], (struct sockaddr *)&listener_address, sizeof listener_address) != 0) {
        perror("connect");
        exit(1);
    }
    pair[0] = accept(listener, NULL, NULL);
    if (pair[0] < 0) {
        perror("accept");
        exit(1);
    }
}

static void one_handshake(void)
{
    int pair[2];
    pthread_t server_thread, client_thread;
    tcp_pair(pair);
    struct side server = {pair[0], 1}, client = {pair[1], 0};
    pthread_create(&server_thread, NULL, handshake_side, &server);
    pthread_create(&client_thread, NULL, handshake_side, &client);
    pthread_join(client_thread, NULL);
    pthread_join(server_thread, NULL);
}

static void handshakes(double min_seconds, int repeat)
{
    double best = 0;
    one_handshake(); /* the first one loads what NSS loads once */
    for (int r = 0; r < repeat; r++) {
        long n = 0;
        double start = now(), elapsed;
        do {
            one_handshake();
            n++;
            elapsed = now() - start;
        } while (elapsed < min_seconds);
        if (n / elapsed > best)
            best = n / elapsed;
    }
    printf("%.1f\n", best);
}

/* ------------------------------------------------------------ bulk */

static long total, chunk;

static void *bulk_server(void *arg)
{
    PRFileDesc *s = tls_socket(*(int *)arg, 1);
    char *buffer = malloc(65536);
    long got = 0;
    while (got < total) {
        PRInt32 n = PR_Recv(s, buffer, 65536, 0, PR_INTERVAL_NO_TIMEOUT);
        if (n <= 0)
            fail("PR_Recv");
        got += n;
    }
    /* one octet back: the client's clock stops when all has arrived */
    if (PR_Send(s, "k", 1, 0, PR_INTERVAL_NO_TIMEOUT) != 1)
        fail("PR_Send");
    free(buffer);
    PR_Close(s);
    return NULL;
}

static double one_transfer(void)
{
    int pair[2];
    pthread_t server_thread;
    tcp_pair(pair);
    pthread_create(&server_thread, NULL, bulk_server, &pair[0]);
    PRFileDesc *s = tls_socket(pair[1], 0);
    if (SSL_ForceHandshake(s) != SECSuccess)
        fail("the client's handshake");
    char *data = malloc(chunk);
    for (long i = 0; i < chunk; i++)
        data[i] = (char)(i * 131 + 7);
    double start = now();
    for (long sent = 0; sent < total; sent += chunk) {
        if (PR_Send(s, data, (PRInt32)chunk, 0, PR_INTERVAL_NO_TIMEOUT) != chunk)
            fail("PR_Send");
    }
    char ack;
    if (PR_Recv(s, &ack, 1, 0, PR_INTERVAL_NO_TIMEOUT) != 1)
        fail("PR_Recv");
    double elapsed = now() - start;
    free(data);
    PR_Close(s);
    pthread_join(server_thread, NULL);
    return total / elapsed;
}

static void bulk(int repeat)
{
    double best = 0;
    for (int r = 0; r < repeat; r++) {
        double rate = one_transfer();
        if (rate > best)
            best = rate;
    }
    printf("%.0f\n", best);
}

int main(int argc, char **argv)
{
    if (argc < 6) {
        fprintf(stderr, "usage: tls_loop handshakes DB NICKNAME MIN_SECONDS REPEAT\n"
                        "       tls_loop bulk DB NICKNAME TOTAL CHUNK REPEAT\n");
        return 2;
    }
    /* a peer that closes first must not end the process */
    signal(SIGPIPE, SIG_IGN);
    if (NSS_Init(argv[2]) != SECSuccess)
        fail("NSS_Init");
    if (NSS_SetDomesticPolicy() != SECSuccess)
        fail("NSS_SetDomesticPolicy");
    if (SSL_ConfigServerSessionIDCache(0, 0, 0, NULL) != SECSuccess)
        fail("SSL_ConfigServerSessionIDCache");
    server_cert = PK11_FindCertFromNickname(argv[3], NULL);
    if (!server_cert)
        fail("PK11_FindCertFromNickname");
    server_key = PK11_FindKeyByAnyCert(server_cert, NULL);
    if (!server_key)
        fail("PK11_FindKeyByAnyCert");
    listen_loopback();
    if (strcmp(argv[1], "handshakes") == 0) {
        handshakes(atof(argv[4]), atoi(argv[5]));
    } else if (strcmp(argv[1], "bulk") == 0 && argc >= 7) {
        total = atol(argv[4]);
        chunk = atol(argv[5]);
        bulk(atoi(argv[6]));
    } else {
        fprintf(stderr, "tls_loop: unknown workload %s\n", argv[1]);
        return 2;
    }
    SECKEY_DestroyPrivateKey(server_key);
    CERT_DestroyCertificate(server_cert);
    SSL_ClearSessionCache();
    SSL_ShutdownServerSessionIDCache();
    NSS_Shutdown();
    return 0;
}
