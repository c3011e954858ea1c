# Pipe throughput: a producer generator passes 1..1000000 to the main line, which sums each
# value mod 7. Checksum 2999998.
N = 1000000


def producer():
    for i in range(1, N + 1):
        yield i


s = 0
for v in producer():
    s += v % 7
print(s)
