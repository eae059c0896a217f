/* libdovrel: the local web server of the local check. It serves one folder
 * of the user's disk on http://localhost:PORT/ (127.0.0.1 only) so that the
 * crawler can check it. The caller chooses the folder. C ABI, no Qt; every
 * call from one thread at a time.
 */
#ifndef DOVREL_H
#define DOVREL_H

#ifdef __cplusplus
extern "C" {
#endif

/* The port tried first; the next free one is taken when it is busy. */
#define DOVREL_DEFAULT_PORT 47180

/* Connections served at once: twice the most readers a check can have. */
#define DOVREL_MAX_CONNECTIONS 256

/* Seconds a connection may take to send a request's head; a connection
 * idle or trickling longer is closed. */
#define DOVREL_HEAD_DEADLINE 10

/* buffer (1024 bytes) holds the folder to serve. Starts the server (or makes
 * the running one serve that folder) and writes the served address,
 * "http://localhost:PORT/", into buffer; an empty text when no server could
 * be started or the folder is no folder. Returns buffer. A second call for
 * the same folder while the server runs writes the identical address. */
char* startWebServer(char* buffer);

/* Whether a symbolic link that leads outside the folder is followed (allow
 * not 0) or answered 403 with the reason in a Warning header (0, the
 * default). Takes effect at the next request. */
void setOutsideLinks(int allow);

/* Stops listening at once; nothing when no server runs. */
void stopWebserver(void);

#ifdef __cplusplus
}
#endif

#endif
