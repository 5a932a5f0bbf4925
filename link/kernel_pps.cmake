# The kernel PPS (RFC 2783) 1PPS source.
