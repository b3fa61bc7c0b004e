#pragma once

// The one exception of the lock link: a request that failed after all its attempts, or a
// command the lock did not acknowledge. It carries nothing; the catcher only needs to know
// that the exchange failed.
struct CommErr {};
