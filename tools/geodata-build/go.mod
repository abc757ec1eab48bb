// Builds the geodata the packages ship: Country.mmdb from the IPFire Location
// data in Debian's tor-geoipdb, and GeoSite.dat (list "cn") from the community
// domain lists in third_party/. scripts/build-geodata.sh runs it.
// A module of its own, so the core's pinned dependencies stay exactly the core's;
// its test reads the results with the pinned core's own readers.
module didedu.reda/geodata-build

go 1.20

require (
	github.com/maxmind/mmdbwriter v1.0.0
	github.com/metacubex/mihomo v1.19.30
	go4.org/netipx v0.0.0-20231129151722-fdeea329fbba
	google.golang.org/protobuf v1.34.2
)

require (
	github.com/bahlo/generic-list-go v0.2.0 // indirect
	github.com/dlclark/regexp2 v1.12.0 // indirect
	github.com/fsnotify/fsnotify v1.9.0 // indirect
	github.com/gofrs/uuid/v5 v5.4.0 // indirect
	github.com/metacubex/bart v0.29.0 // indirect
	github.com/metacubex/cpu v0.1.1 // indirect
	github.com/metacubex/fswatch v0.1.1 // indirect
	github.com/metacubex/hkdf v0.1.0 // indirect
	github.com/metacubex/hpke v0.1.0 // indirect
	github.com/metacubex/http v0.1.7 // indirect
	github.com/metacubex/mlkem v0.1.0 // indirect
	github.com/metacubex/randv2 v0.2.0 // indirect
	github.com/metacubex/sing v0.5.7 // indirect
	github.com/metacubex/tfo-go v0.0.0-20260623020846-376a77860b8c // indirect
	github.com/metacubex/tls v0.1.8 // indirect
	github.com/metacubex/wireguard-go v0.0.0-20250820062549-a6cecdd7f57f // indirect
	github.com/miekg/dns v1.1.63 // indirect
	github.com/openacid/low v0.1.21 // indirect
	github.com/oschwald/maxminddb-golang v1.12.0 // indirect
	github.com/samber/lo v1.53.0 // indirect
	github.com/sirupsen/logrus v1.9.4 // indirect
	golang.org/x/crypto v0.33.0 // indirect
	golang.org/x/exp v0.0.0-20240904232852-e7e105dedf7e // indirect
	golang.org/x/mod v0.20.0 // indirect
	golang.org/x/net v0.35.0 // indirect
	golang.org/x/sync v0.11.0 // indirect
	golang.org/x/sys v0.30.0 // indirect
	golang.org/x/text v0.22.0 // indirect
	golang.org/x/tools v0.24.0 // indirect
)

// Repeated from the core's own go.mod: go build ignores replace lines of dependencies.
replace google.golang.org/protobuf => github.com/metacubex/protobuf-go v0.0.0-20260306035419-7ceee0674686
