#pragma once

#include "platform/model/BraskValueTransformer.h"

// The value transformers of the profile's and the rule's JSON form.

// "socks5" 0, "socks4" 1, "http" 2, "socks4a" 3, "https" 4.
BraskValueTransformer BraskProxyCommandTypeJSONTransformer();
// "ipv4" 0, "ipv6" 1, "any" 2; any other integer means "either" and is written as "any".
BraskValueTransformer BraskAddressFamilyJSONTransformer();
// The legacy single method: "password" 0, "publickey" 1, "keyboard-interactive" 2.
BraskValueTransformer BraskLegacyAuthMethodJSONTransformer();
// A rule's type: "local" 0, "remote" 1, "dynamic" 2.
BraskValueTransformer BraskForwardingTypeJSONTransformer();
