/* The Veltrano engine for host programs: seven plain functions exported by libveltrano.
 *
 * Strings are null-terminated UTF-16. An output buffer of `capacity` units is zero-filled over its
 * whole capacity and receives at most capacity - 1 units (a surrogate pair is never split). Results
 * are the engine's 32-bit codes: 0 is success. No function throws.
 */
#ifndef VELTRANO_VELTRANO_H
#define VELTRANO_VELTRANO_H

#include <stdint.h>

#ifdef __cplusplus
typedef char16_t veltrano_char16;
extern "C" {
#else
typedef uint_least16_t veltrano_char16;
#endif

/* Prepares the engine: logging (to log_file_path, or the default log when null) and the numbered
 * texts (message_module "en" or "zh", or the user's language when null). 1 when ready. */
int32_t Init(const veltrano_char16* log_file_path, const veltrano_char16* message_module);

/* Stops the engine's threads and releases what they use; the library may be unloaded afterwards. */
void Exit(void);

/* Signs in with a password (discovery, checks, public key, credentials) and keeps the session
 * token for Connect. The message explains a failure. */
uint32_t ValidateUser(const veltrano_char16* customer_id, const veltrano_char16* user_name,
                      const veltrano_char16* password, veltrano_char16* message, uint64_t capacity);

/* Connects with the stored session token in the mode the orchestrator assigns. */
uint32_t Connect(veltrano_char16* message, uint64_t capacity);

/* Ends the connection and tells the orchestrator. */
uint32_t Disconnect(veltrano_char16* message, uint64_t capacity);

/* 0 disconnected, 1 connected, 2 connecting, 3 disconnecting. */
int32_t GetConnectionStep(void);

/* The tunnel's byte counters: 1 when they were read, 0 otherwise (both then 0). */
int32_t CheckStatus(int64_t* bytes_sent, int64_t* bytes_received);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANO_VELTRANO_H */
