package main

// Country ranges from the files of Debian's tor-geoipdb (IPFire Location data
// exported by Tor's geoip-db-tool): "# ..." header lines, then one range a line,
//
//	16777472,16778239,CN                         (IPv4, as 32-bit numbers)
//	2001:2::,2001:2:0:ffff:ffff:ffff:ffff:ffff,JP (IPv6)
//
// in ascending order, without overlaps; "??" marks an unknown country.

import (
	"bufio"
	"fmt"
	"io"
	"net/netip"
	"regexp"
	"sort"
	"strconv"
	"strings"
	"time"

	"go4.org/netipx"
)

// Networks that are never a country's: private, shared, loopback, link-local,
// documentation, benchmarking, multicast and other special-purpose ranges, and
// in IPv6 everything outside global unicast (2000::/3), where the IPv4-mapped
// and other address forms that stand for IPv4 addresses live.
var specialV4 = []string{
	"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16",
	"172.16.0.0/12", "192.0.0.0/24", "192.0.2.0/24", "192.88.99.0/24", "192.168.0.0/16",
	"198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/4", "240.0.0.0/4",
}

var specialV6InGlobal = []string{
	"2001::/23",         // IETF protocol assignments, Teredo and benchmarking among them
	"2001:db8::/32",     // documentation
	"2002::/16",         // 6to4, which stands for IPv4 addresses
	"2620:4f:8000::/48", // direct delegation AS112
	"3fff::/20",         // documentation
}

// The addresses a country may hold.
func countryAddresses() *netipx.IPSet {
	var b netipx.IPSetBuilder
	b.AddPrefix(netip.MustParsePrefix("0.0.0.0/0"))
	b.AddPrefix(netip.MustParsePrefix("2000::/3"))
	for _, p := range append(append([]string(nil), specialV4...), specialV6InGlobal...) {
		b.RemovePrefix(netip.MustParsePrefix(p))
	}
	s, err := b.IPSet()
	if err != nil {
		panic(err)
	}
	return s
}

var countryCode = regexp.MustCompile(`^[A-Z]{2}$`)

type geoipHeader struct {
	generated time.Time // when the IPFire export was made
	license   string
}

// Adds the ranges in one tor-geoipdb file to the country builders, keyed by
// lower-case country code, and returns what its header says.
func readTorGeoIP(r io.Reader, v6 bool, into map[string]*netipx.IPSetBuilder) (geoipHeader, error) {
	var h geoipHeader
	var last netip.Addr
	sc := bufio.NewScanner(r)
	for n := 1; sc.Scan(); n++ {
		line := strings.TrimSpace(sc.Text())
		if strings.HasPrefix(line, "#") {
			if k, v, ok := strings.Cut(strings.TrimSpace(line[1:]), ":"); ok {
				switch strings.TrimSpace(k) {
				case "Generated":
					if t, err := time.Parse(time.RFC1123, strings.TrimSpace(v)); err == nil {
						h.generated = t.UTC()
					}
				case "License":
					h.license = strings.TrimSpace(v)
				}
			}
			continue
		}
		if line == "" {
			continue
		}
		fields := strings.Split(line, ",")
		if len(fields) != 3 {
			return h, fmt.Errorf("line %d: want low,high,country: %q", n, line)
		}
		low, err := parseGeoIPAddr(fields[0], v6)
		if err != nil {
			return h, fmt.Errorf("line %d: %w", n, err)
		}
		high, err := parseGeoIPAddr(fields[1], v6)
		if err != nil {
			return h, fmt.Errorf("line %d: %w", n, err)
		}
		if high.Less(low) || (last.IsValid() && !last.Less(low)) {
			return h, fmt.Errorf("line %d: range out of order or overlapping: %q", n, line)
		}
		last = high
		code := fields[2]
		if !countryCode.MatchString(code) || code == "ZZ" {
			continue // "??" and "ZZ": no known country
		}
		code = strings.ToLower(code)
		if into[code] == nil {
			into[code] = &netipx.IPSetBuilder{}
		}
		into[code].AddRange(netipx.IPRangeFrom(low, high))
	}
	if err := sc.Err(); err != nil {
		return h, err
	}
	if last == (netip.Addr{}) {
		return h, fmt.Errorf("no ranges")
	}
	return h, nil
}

func parseGeoIPAddr(text string, v6 bool) (netip.Addr, error) {
	if !v6 {
		n, err := strconv.ParseUint(text, 10, 32)
		if err != nil {
			return netip.Addr{}, fmt.Errorf("bad IPv4 number %q", text)
		}
		return netip.AddrFrom4([4]byte{byte(n >> 24), byte(n >> 16), byte(n >> 8), byte(n)}), nil
	}
	a, err := netip.ParseAddr(text)
	if err != nil || !a.Is6() || a.Is4In6() || a.Zone() != "" {
		return netip.Addr{}, fmt.Errorf("bad IPv6 address %q", text)
	}
	return a, nil
}

// Each country's networks as the fewest prefixes, special ranges left out;
// countries left with nothing are dropped.
func countryNetworks(builders map[string]*netipx.IPSetBuilder) (map[string][]netip.Prefix, error) {
	allowed := countryAddresses()
	out := map[string][]netip.Prefix{}
	for code, b := range builders {
		b.Intersect(allowed)
		s, err := b.IPSet()
		if err != nil {
			return nil, err
		}
		if p := s.Prefixes(); len(p) > 0 {
			out[code] = p
		}
	}
	return out, nil
}

func sortedCodes(m map[string][]netip.Prefix) []string {
	codes := make([]string, 0, len(m))
	for c := range m {
		codes = append(codes, c)
	}
	sort.Strings(codes)
	return codes
}
