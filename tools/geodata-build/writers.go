package main

import (
	"bytes"
	"net/netip"
	"os"

	"github.com/maxmind/mmdbwriter"
	"github.com/maxmind/mmdbwriter/mmdbtype"
	"github.com/metacubex/mihomo/component/geodata/router"
	"go4.org/netipx"
	"google.golang.org/protobuf/proto"
)

// The core reads an MMDB of type "sing-geoip" as one plain country code per
// network and compares it as stored with the lower-cased code of a GEOIP rule,
// so the codes are written in lower case.
func countryMMDB(networks map[string][]netip.Prefix, buildEpoch int64, description string) ([]byte, error) {
	tree, err := mmdbwriter.New(mmdbwriter.Options{
		DatabaseType: "sing-geoip",
		Description:  map[string]string{"en": description},
		RecordSize:   24,
		IPVersion:    6,
		BuildEpoch:   buildEpoch,
	})
	if err != nil {
		return nil, err
	}
	for _, code := range sortedCodes(networks) {
		value := mmdbtype.String(code)
		for _, p := range networks[code] {
			if err := tree.Insert(netipx.PrefixIPNet(p), value); err != nil {
				return nil, err
			}
		}
	}
	var buf bytes.Buffer
	if _, err := tree.WriteTo(&buf); err != nil {
		return nil, err
	}
	return buf.Bytes(), nil
}

var domainTypes = map[string]router.Domain_Type{
	"keyword": router.Domain_Plain,
	"regexp":  router.Domain_Regex,
	"domain":  router.Domain_Domain,
	"full":    router.Domain_Full,
}

// One list of a GeoSite.dat, in v2ray's protobuf form, as the domain lists'
// own compiler writes it: the list's name in upper case, attributes kept.
func geoSite(name string, rules []rule) ([]byte, error) {
	site := &router.GeoSite{CountryCode: name}
	for _, r := range rules {
		d := &router.Domain{Type: domainTypes[r.kind], Value: r.value}
		for _, a := range r.attrs {
			attr := &router.Domain_Attribute{Key: a.key}
			if a.valued {
				attr.TypedValue = &router.Domain_Attribute_IntValue{IntValue: a.number}
			} else {
				attr.TypedValue = &router.Domain_Attribute_BoolValue{BoolValue: true}
			}
			d.Attribute = append(d.Attribute, attr)
		}
		site.Domain = append(site.Domain, d)
	}
	return proto.MarshalOptions{Deterministic: true}.Marshal(&router.GeoSiteList{Entry: []*router.GeoSite{site}})
}

// Replaces path only once the whole file is written.
func writeFileAtomic(path string, data []byte) error {
	tmp := path + ".partial"
	if err := os.WriteFile(tmp, data, 0o644); err != nil {
		return err
	}
	return os.Rename(tmp, path)
}
