// The error numbers CHttpClient returns. The rest of the program was written against the
// Windows Internet (WinINet) and Win32 error numbers, so transport failures from libcurl and
// file-system failures from errno are translated into those numbers here, in one place.
#pragma once

#include <curl/curl.h>

#include <cstdint>

namespace veltrano {

// Windows Internet error numbers.
constexpr uint32_t kErrorInternetTimeout = 12002;
constexpr uint32_t kErrorInternetInternalError = 12004;
constexpr uint32_t kErrorInternetInvalidUrl = 12005;
constexpr uint32_t kErrorInternetUnrecognizedScheme = 12006;
constexpr uint32_t kErrorInternetNameNotResolved = 12007;
constexpr uint32_t kErrorInternetOperationCancelled = 12017;
constexpr uint32_t kErrorInternetCannotConnect = 12029;
constexpr uint32_t kErrorInternetConnectionAborted = 12030;
constexpr uint32_t kErrorInternetConnectionReset = 12031;
constexpr uint32_t kErrorInternetSecCertDateInvalid = 12037;
constexpr uint32_t kErrorInternetSecCertCnInvalid = 12038;
constexpr uint32_t kErrorInternetClientAuthCertNeeded = 12044;
constexpr uint32_t kErrorInternetInvalidCa = 12045;
constexpr uint32_t kErrorHttpHeaderNotFound = 12150;
constexpr uint32_t kErrorHttpInvalidServerResponse = 12152;
constexpr uint32_t kErrorInternetSecurityChannelError = 12157;
constexpr uint32_t kErrorInternetSecInvalidCert = 12169;
constexpr uint32_t kErrorInternetSecCertRevoked = 12170;
constexpr uint32_t kErrorInternetDecodingFailed = 12175;

// Win32 error numbers used for local files and resources.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorWriteProtect = 19;
constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorReadFault = 30;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorFilenameExcedRange = 206;

// The mapping from libcurl results (the one table; see HttpErrors.cpp for the reasoning):
//
//   CURLE_OK                                   0
//   CURLE_UNSUPPORTED_PROTOCOL                 12006 unrecognized scheme
//   CURLE_URL_MALFORMAT                        12005 invalid URL
//   CURLE_COULDNT_RESOLVE_PROXY, _HOST         12007 name not resolved
//   CURLE_COULDNT_CONNECT                      12029 cannot connect
//   CURLE_OPERATION_TIMEDOUT                   12002 time-out
//   CURLE_GOT_NOTHING, CURLE_PARTIAL_FILE      12030 connection aborted (closed early)
//   CURLE_SEND_ERROR, CURLE_RECV_ERROR         12031 connection reset
//   CURLE_WEIRD_SERVER_REPLY, CURLE_HTTP2,
//     CURLE_HTTP2_STREAM, CURLE_HTTP3,
//     CURLE_BAD_CONTENT_ENCODING               12152 invalid server response
//   CURLE_PEER_FAILED_VERIFICATION             by the certificate check's verdict:
//       expired / not yet valid                12037 certificate date invalid
//       revoked                                12170 certificate revoked
//       issuer unknown / self-signed / chain   12045 invalid certificate authority
//       chain accepted, name does not match    12038 certificate name invalid
//       anything else                          12169 invalid certificate
//   CURLE_SSL_CONNECT_ERROR, CURLE_SSL_ENGINE_*,
//     CURLE_SSL_CIPHER, CURLE_SSL_SHUTDOWN_FAILED,
//     CURLE_SSL_CACERT_BADFILE, CURLE_SSL_CRL_BADFILE,
//     CURLE_SSL_ISSUER_ERROR, CURLE_SSL_PINNEDPUBKEYNOTMATCH,
//     CURLE_SSL_INVALIDCERTSTATUS, CURLE_USE_SSL_FAILED    12157 security channel error
//   CURLE_SSL_CERTPROBLEM, CURLE_SSL_CLIENTCERT 12044 client certificate needed
//   CURLE_ABORTED_BY_CALLBACK                  12017 operation cancelled
//   CURLE_OUT_OF_MEMORY                        8     not enough memory
//   CURLE_READ_ERROR                           30    read fault (local file)
//   CURLE_WRITE_ERROR                          29    write fault (local file)
//   anything else                              12004 internal error
//
// `ssl_verify_result` is CURLINFO_SSL_VERIFYRESULT (an OpenSSL X509_V_* value); it only
// matters for CURLE_PEER_FAILED_VERIFICATION.
uint32_t InternetErrorFromCurl(CURLcode code, long ssl_verify_result = 0);

// A Win32 error number for an errno value of a local file operation.
uint32_t SystemErrorFromErrno(int err);

}  // namespace veltrano
