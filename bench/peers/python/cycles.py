# 300000 lists, each holding itself, made and dropped one at a time. Checksum 300000.
n = 0
for i in range(300000):
    xs = []
    xs.append(xs)
    n += 1
print(n)
