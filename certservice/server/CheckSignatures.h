// The service's check of what the key signed. The provider library runs in
// the worker, out of the service's reach, and may be faulty or hostile: it
// can return any bytes as a "signature" (a fault in an RSA-CRT signature
// can even give the key away). So a signature leaves the service only once
// it verifies here, in the service's own process, against the public key
// that came with it: a text's signature against the signing certificate
// returned beside it (SM2 over SM3 with the Z value of the default signer
// identity, RSA PKCS#1 v1.5 over SHA-1, as the device signs), a certificate
// request against the key it carries. The certificate goes on as the
// Base64 of its DER, whichever form the key keeps it in (DER, PEM, Base64
// text); bytes that are no certificate are refused as a signature that does
// not verify is.
//
// What the check proves: the bytes are a signature by the key of the
// certificate beside them, over the request's data, so a faulty key, or a
// provider that hands out other bytes (its memory, a secret) in their
// place, is caught. What it cannot prove: that the key is the user's. A
// hostile provider may sign with a key of its own and return that key's
// certificate; only the certificate's chain to a CA the page trusts tells
// the two apart, and that is the page's check.
#pragma once

#include "certservice/server/RequestContext.h"

namespace zr {

// A successful answer of a request that returns a signature whose signature
// does not verify, or whose certificate cannot be read, becomes
// ZR_ERR_VERIFY_FAILED (the common library's "signature does not verify", a
// device error), its outputs are emptied and the refusal goes to the
// service's log; one that verifies has its certificate as DER. Any other
// record is left as it is (a failed request answers no outputs).
void CheckSignatures(RequestContext& record);

}  // namespace zr
