-- A table of N tables, all kept until the end (N the first argument): empty ones, or with
-- "one" as the second argument, each holding its index. Checksum N.
local n = tonumber(arg[1])
local one = arg[2] == "one"
local xs = {}
for i = 1, n do
  local x = {}
  if one then x[1] = i - 1 end
  xs[i] = x
end
print(#xs)
