-- A table of N empty tables, all kept until the end (N the first argument). Checksum N.
local n = tonumber(arg[1])
local xs = {}
for i = 1, n do
  xs[i] = {}
end
print(#xs)
