-- A 512x512 matrix as one flat table: cell (r, c) = (r*512 + c) mod 1000 filled by index, then
-- summed with ipairs; ROUNDS rounds on one table.
local ROUNDS = 16
local N = 512

local function fill(m)
  for r = 0, N - 1 do
    for c = 0, N - 1 do
      m[r * N + c + 1] = (r * N + c) % 1000
    end
  end
end

local function sum(m)
  local s = 0
  for _, v in ipairs(m) do
    s = s + v
  end
  return s
end

local m = {}
local total = 0
for _ = 1, ROUNDS do
  fill(m)
  total = total + sum(m)
end
print(string.format("%d", total))
