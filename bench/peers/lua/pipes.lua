-- Pipe throughput: a producer coroutine passes 1..1000000 to the main line, which sums each
-- value mod 7. Checksum 2999998.
local N = 1000000

local producer = coroutine.wrap(function()
  for i = 1, N do
    coroutine.yield(i)
  end
  coroutine.yield(nil)
end)

local s = 0
while true do
  local v = producer()
  if v == nil then break end
  s = s + v % 7
end
print(s)
