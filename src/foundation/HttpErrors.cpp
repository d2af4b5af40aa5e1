/*
 * Translates libcurl transfer results and errno values into the Windows Internet and Win32 error
 * numbers declared in HttpErrors.h. InternetErrorFromCurl is one switch over the CURLcode. Only
 * CURLE_PEER_FAILED_VERIFICATION reads the second argument, passing the OpenSSL verify result to
 * CertificateError, which splits certificate failures into date, revocation, authority and name
 * cases. SystemErrorFromErrno does the same for file-system errno values. Values that are not
 * listed fall to a catch-all: 12004 for libcurl and 31 for errno.
 */
#include "foundation/HttpErrors.h"

#include <openssl/x509_vfy.h>

#include <cerrno>

namespace veltrano {

namespace {

// libcurl reports every failed certificate check as CURLE_PEER_FAILED_VERIFICATION; the
// certificate chain's verdict tells the cases apart the way the system library did. libcurl
// checks the host name itself after OpenSSL accepted the chain, so an accepted chain with a
// failed verification means the name did not match.
uint32_t CertificateError(long verify_result) {
  switch (verify_result) {
    case X509_V_OK:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return kErrorInternetSecCertCnInvalid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return kErrorInternetSecCertDateInvalid;
    case X509_V_ERR_CERT_REVOKED:
      return kErrorInternetSecCertRevoked;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return kErrorInternetInvalidCa;
    // Any verdict not named above, for example X509_V_ERR_CERT_SIGNATURE_FAILURE, gives the
    // generic invalid-certificate number 12169.
    default:
      return kErrorInternetSecInvalidCert;
  }
}

}  // namespace

// Adding a case here also calls for the matching row in the table in HttpErrors.h, which lists
// this mapping.
uint32_t InternetErrorFromCurl(CURLcode code, long ssl_verify_result) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kErrorInternetUnrecognizedScheme;
    case CURLE_URL_MALFORMAT:
      return kErrorInternetInvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return kErrorInternetNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kErrorInternetCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrorInternetTimeout;
    // The peer closed the connection before a complete answer.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kErrorInternetConnectionAborted;
    // The socket failed (reset by the peer, broken pipe).
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return kErrorInternetConnectionReset;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
      return kErrorHttpInvalidServerResponse;
    // The verify result matters only on this path. For example, CURLE_PEER_FAILED_VERIFICATION
    // with X509_V_ERR_CERT_HAS_EXPIRED gives 12037.
    case CURLE_PEER_FAILED_VERIFICATION:
      return CertificateError(ssl_verify_result);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return kErrorInternetSecurityChannelError;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CLIENTCERT:
      return kErrorInternetClientAuthCertNeeded;
    // libcurl reports this code when one of the transfer's callbacks asked it to stop, so a stop
    // requested that way comes back as 12017.
    case CURLE_ABORTED_BY_CALLBACK:
      return kErrorInternetOperationCancelled;
    case CURLE_OUT_OF_MEMORY:
      return kErrorNotEnoughMemory;
    // These two come from the local read or write callbacks rather than the network, so they map
    // to Win32 fault numbers instead of Internet ones.
    case CURLE_READ_ERROR:
      return kErrorReadFault;
    case CURLE_WRITE_ERROR:
      return kErrorWriteFault;
    // Any code not listed gives 12004.
    default:
      return kErrorInternetInternalError;
  }
}

uint32_t SystemErrorFromErrno(int err) {
  switch (err) {
    // errno 0 means no failure and gives 0, the same success value as InternetErrorFromCurl.
    case 0:
      return 0;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    // EISDIR also counts as access denied, so opening a directory as a file gives 5.
    case EISDIR:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EROFS:
      return kErrorWriteProtect;
    case EEXIST:
      return kErrorFileExists;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    // Any other errno, for example EIO, gives 31.
    default:
      return kErrorGenFailure;
  }
}

}  // namespace veltrano
